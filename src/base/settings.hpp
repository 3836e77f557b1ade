#pragma once

#include <string>

namespace tarnwick {

// Compiled-in settings, handed to every command through its context.
struct Settings {
  std::string service_root;  // scheme and host, no trailing slash
  std::string api_base;      // service_root + "/api/v1"

  static Settings for_root(std::string root) {
    Settings s;
    s.service_root = std::move(root);
    s.api_base = s.service_root + "/api/v1";
    return s;
  }
  std::string purchase_url() const { return service_root + "/purchase"; }
};

}  // namespace tarnwick
