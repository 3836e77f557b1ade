#pragma once

#include <optional>
#include <string>

namespace tarnwick::platform {

// The variable's value as UTF-8 (read as UTF-16 on Windows); nullopt when it is not set.
std::optional<std::string> get_env(const std::string& name);

// Where a user's programs take a variable from when they start.
enum class EnvScope { Process, User, System };

struct UserEnvValue {
  std::string value;
  EnvScope scope;
};

// The variable as a client started by the user sees it. Windows: the user's environment in the
// registry, then the system's (what a newly opened terminal or app gets, which this process may
// not have seen). Linux: this program's own environment. nullopt when it is not set.
std::optional<UserEnvValue> user_environment_variable(const std::string& name);

}  // namespace tarnwick::platform
