#include <cstdlib>

#include "platform/env.hpp"

namespace tarnwick::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<UserEnvValue> user_environment_variable(const std::string& name) {
  auto value = get_env(name);
  if (!value) return std::nullopt;
  return UserEnvValue{std::move(*value), EnvScope::Process};
}

}  // namespace tarnwick::platform
