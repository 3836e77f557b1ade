#pragma once

#include <optional>
#include <string>

namespace tarnwick::platform {

// The variable's value as UTF-8 (read as UTF-16 on Windows); nullopt when it is not set.
std::optional<std::string> get_env(const std::string& name);

}  // namespace tarnwick::platform
