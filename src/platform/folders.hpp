#pragma once

#include <filesystem>
#include <optional>

namespace tarnwick::platform {

// Windows: FOLDERID_LocalAppData. Linux: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();
// Windows: FOLDERID_Profile. Linux: $HOME, else the passwd entry.
std::optional<std::filesystem::path> profile_folder();

}  // namespace tarnwick::platform
