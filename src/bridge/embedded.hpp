#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bridge/assets.hpp"

// What cmake/embed_assets.cmake compiles into the program: the built page and the bridge scripts.
namespace tarnwick {

// The page's files, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// bridge.js: window.__TARNWICK__ and the link rule, the same for every front end.
extern const std::string_view bridge_js;
// The transports that carry a call to the core: the WebKitGTK window's message handler, the
// WebView2 window's web messages, and tarnwick-cli --http's POST to the loopback bridge.
extern const std::string_view transport_webkitgtk_js;
extern const std::string_view transport_webview2_js;
extern const std::string_view transport_http_js;

// bridge.js wrapped so that it installs itself with the given transport and the service root.
std::string bridge_script(std::string_view service_root, std::string_view transport_js);

}  // namespace tarnwick
