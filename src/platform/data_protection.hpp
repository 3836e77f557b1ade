#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Encrypts for the current user only (DPAPI on Windows; a per-user secretbox key on Linux).
// nullopt when the protection service refuses.
std::optional<std::string> protect_bytes(std::string_view plain);
// nullopt for a damaged, empty or foreign blob.
std::optional<std::string> unprotect_bytes(std::string_view blob);

}  // namespace tarnwick::platform
