# The WebView2 backend of the window (Win32 + WebView2): tarnwick_shell, linked into tarnwick
# (Tarnwick.exe, with its icon, manifest and version resource). The SDK was found by
# cmake/webview2_sdk.cmake.
enable_language(RC)

# The window alone (sizes, DPI, messages), also linked by the window tests.
add_library(tarnwick_window_win STATIC window_win.cpp)
target_link_libraries(tarnwick_window_win PUBLIC tarnwick_platform user32)

add_library(tarnwick_shell STATIC shell_webview2.cpp question_win.cpp fatal_error_win.cpp)
target_link_libraries(tarnwick_shell PUBLIC tarnwick_page_assets
                      PRIVATE tarnwick_window_win tarnwick_webview2_sdk
                              shlwapi ole32 shell32 comctl32)

set(TARNWICK_WINDOWS_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/windows)
configure_file(windows/tarnwick.exe.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.exe.manifest @ONLY)
configure_file(windows/tarnwick.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.rc @ONLY)
target_sources(tarnwick PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tarnwick.rc PROPERTIES
  OBJECT_DEPENDS "${TARNWICK_WINDOWS_RESOURCES}/tarnwick.ico;${CMAKE_CURRENT_BINARY_DIR}/tarnwick.exe.manifest")
target_link_libraries(tarnwick PRIVATE tarnwick_shell)
# A GUI program: no console window opens with it.
set_target_properties(tarnwick PROPERTIES OUTPUT_NAME Tarnwick WIN32_EXECUTABLE ON)
# The loader ships beside the program, which loads it from there.
add_custom_command(TARGET tarnwick POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARNWICK_WEBVIEW2_LOADER} ${CMAKE_BINARY_DIR}/WebView2Loader.dll
  VERBATIM)

# The installer's custom action (closes a running Tarnwick before its files are replaced), built
# for scripts/package-windows; static, so the DLL needs nothing beside it.
add_library(tarnwick_setup_actions SHARED windows/setup_actions.cpp)
target_link_libraries(tarnwick_setup_actions PRIVATE msi user32)
target_link_options(tarnwick_setup_actions PRIVATE -static $<$<CONFIG:Release>:-s>)
set_target_properties(tarnwick_setup_actions PROPERTIES OUTPUT_NAME TarnwickSetup PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
