#include "bridge/embedded.hpp"

#include "base/json.hpp"

namespace tarnwick {

std::string bridge_script(std::string_view service_root, std::string_view transport_js) {
  // The root travels as a JSON literal, never spliced in as raw text.
  json config = {{"serviceRoot", std::string(service_root)}};
  std::string script = "(function () {\n";
  script += bridge_js;
  script += "\n";
  script += transport_js;
  script += "\ninstallTarnwickBridge(";
  script += config.dump(-1, ' ', false, json::error_handler_t::replace);
  script += ", tarnwickTransport());\n})();\n";
  return script;
}

}  // namespace tarnwick
