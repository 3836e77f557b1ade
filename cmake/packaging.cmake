# Debian packages (scripts/package-linux): "tarnwick", the window with its desktop entry, icons
# and AppStream metainfo, and "tarnwick-cli", headless. Each package's dependencies come from
# its binaries (dpkg-shlibdeps), so tarnwick-cli names no GUI library.
include(GNUInstallDirs)

install(TARGETS tarnwick-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
set(CPACK_COMPONENTS_ALL cli)

# tarnwick-cli's man page (compressed, as Debian keeps them) and the completion scripts that the
# program itself prints, so they always match its subcommands and options.
find_program(GZIP gzip REQUIRED)
set(cli_man ${CMAKE_BINARY_DIR}/man/tarnwick-cli.1.gz)
add_custom_command(OUTPUT ${cli_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/linux/tarnwick-cli.1 > ${cli_man}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/tarnwick-cli.1 VERBATIM)
set(completion_dir ${CMAKE_BINARY_DIR}/completion)
set(cli_completions ${completion_dir}/tarnwick-cli ${completion_dir}/_tarnwick-cli
    ${completion_dir}/tarnwick-cli.fish)
add_custom_command(OUTPUT ${cli_completions}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${completion_dir}
  COMMAND $<TARGET_FILE:tarnwick-cli> completion bash > ${completion_dir}/tarnwick-cli
  COMMAND $<TARGET_FILE:tarnwick-cli> completion zsh > ${completion_dir}/_tarnwick-cli
  COMMAND $<TARGET_FILE:tarnwick-cli> completion fish > ${completion_dir}/tarnwick-cli.fish
  DEPENDS tarnwick-cli VERBATIM)
add_custom_target(tarnwick_cli_docs ALL DEPENDS ${cli_man} ${cli_completions})
install(FILES ${cli_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${completion_dir}/tarnwick-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES ${completion_dir}/_tarnwick-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT cli)
install(FILES ${completion_dir}/tarnwick-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)

if(TARNWICK_BUILD_GUI)
  set(app_id com.brivane.velloro)
  set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
  set(icon_svg ${PROJECT_SOURCE_DIR}/page/public/favicon.svg)
  install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  install(FILES ${linux_dir}/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT gui)
  configure_file(${linux_dir}/${app_id}.metainfo.xml.in ${CMAKE_BINARY_DIR}/${app_id}.metainfo.xml
                 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${app_id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${app_id}.svg COMPONENT gui)
  # Fixed sizes for menus that take no SVG, drawn from the same picture.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  foreach(size 48 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}/${app_id}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
      DEPENDS ${icon_svg} VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT gui)
  endforeach()
  add_custom_target(tarnwick_icons ALL DEPENDS ${icon_pngs})
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnwick <packages@tarnwick.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARNWICK_SERVICE_ROOT})
set(CPACK_DEBIAN_GUI_PACKAGE_NAME tarnwick)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarnwick-cli)
# The first line is the synopsis; CPack indents the rest.
set(CPACK_COMPONENT_GUI_DESCRIPTION "一键将本机的 AI 客户端接入中转站（窗口）
登录中转站账户，查看余额，选择密钥分组、API 密钥和模型，一键配置 ChatGPT 与 Codex 工具、Claude Code 和 Claude 桌面版，并可随时撤销。")
set(CPACK_COMPONENT_CLI_DESCRIPTION "一键将本机的 AI 客户端接入中转站（命令行）
Tarnwick 的命令行版本，适用于没有桌面的服务器（例如通过 SSH 登录）：登录、查看分组、密钥和模型，配置 Codex 工具和 Claude Code，并可撤销；不依赖任何图形界面库。")
include(CPack)
