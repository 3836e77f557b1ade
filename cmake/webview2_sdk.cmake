# The WebView2 SDK for the Windows window: the NuGet package that scripts/setup restores with
# dotnet into build/webview2-sdk. Defines tarnwick_webview2_sdk (headers) and
# TARNWICK_WEBVIEW2_LOADER, or turns TARNWICK_WINDOW off with one message when the SDK is missing.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/webview2/webview2-sdk.csproj sdk_reference
     REGEX "\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"([^\"]+)\"" _ "${sdk_reference}")
set(TARNWICK_WEBVIEW2_SDK "" CACHE PATH "The WebView2 SDK's build/native folder (default: the restored package)")
set(sdk ${TARNWICK_WEBVIEW2_SDK})
if(NOT sdk)
  set(sdk ${PROJECT_SOURCE_DIR}/build/webview2-sdk/packages/microsoft.web.webview2/${CMAKE_MATCH_1}/build/native)
endif()
if(NOT EXISTS ${sdk}/include/WebView2.h OR NOT EXISTS ${sdk}/x64/WebView2Loader.dll)
  message(WARNING "WebView2 SDK not found in ${sdk}: the window (Tarnwick.exe) is not built; the rest "
                  "of the Windows build goes on. scripts/setup restores the SDK when dotnet is on PATH.")
  set(TARNWICK_WINDOW OFF)
  return()
endif()
message(STATUS "WebView2 SDK: ${sdk}")
set(TARNWICK_WEBVIEW2_LOADER ${sdk}/x64/WebView2Loader.dll)

# WebView2.h includes "EventToken.h"; mingw-w64 names it eventtoken.h.
set(shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(CONFIGURE OUTPUT ${shim}/EventToken.h CONTENT "#include <eventtoken.h>\n")
add_library(tarnwick_webview2_sdk INTERFACE)
target_include_directories(tarnwick_webview2_sdk SYSTEM INTERFACE ${sdk}/include ${shim})
