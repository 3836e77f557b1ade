#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tarnwick::platform {

// Windows: FOLDERID_LocalAppData. Linux: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_folder();
// Windows: FOLDERID_Profile. Linux: $HOME, else the passwd entry.
std::optional<std::filesystem::path> profile_folder();

// The name of the program's own folder: in the local application data folder (the store, the
// copies) and, on Linux, in the configuration folder (the store's key).
inline constexpr const char* kDataFolderName = "Velloro";

// The application id; also the name of the web view's profile folder.
inline constexpr const char* kAppIdentifier = "com.brivane.velloro";

// Where the window's web view keeps its profile (the page's local storage among it): on Windows
// the local application data folder's com.brivane.velloro; on Linux that and the same name in
// $XDG_CACHE_HOME (else ~/.cache), the engine's caches.
std::vector<std::filesystem::path> web_profile_folders();

// The program's folder in the local application data folder.
inline std::optional<std::filesystem::path> data_folder() {
  auto local = local_app_data_folder();
  if (!local) return std::nullopt;
  return *local / kDataFolderName;
}

}  // namespace tarnwick::platform
