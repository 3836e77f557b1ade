#include <cstdlib>

#include "platform/env.hpp"

namespace tarnwick::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace tarnwick::platform
