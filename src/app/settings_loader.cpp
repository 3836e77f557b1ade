#include "app/settings_loader.hpp"

#include "build_settings.hpp"
#include "platform/env.hpp"

namespace tarnwick {

Settings load_settings() {
  std::string root = TARNWICK_SERVICE_ROOT_DEFAULT;
#if TARNWICK_DEV_OVERRIDES
  if (auto over = platform::get_env("TARNWICK_SERVICE_ROOT"); over && !over->empty()) {
    root = *over;
    while (!root.empty() && root.back() == '/') root.pop_back();
  }
#endif
  return Settings::for_root(std::move(root));
}

}  // namespace tarnwick
