# Debian packages (scripts/package-linux): "tarnwick", the window with its desktop entry, icons
# and AppStream metainfo, and "tarnwick-cli", headless. Each package's dependencies come from
# its binaries (dpkg-shlibdeps), so tarnwick-cli names no GUI library.
include(GNUInstallDirs)

install(TARGETS tarnwick-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
set(CPACK_COMPONENTS_ALL cli)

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
