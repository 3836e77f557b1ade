#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/env.hpp"
#include "platform/folders.hpp"

namespace tarnwick::platform {

std::optional<std::filesystem::path> profile_folder() {
  if (auto home = get_env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> local_app_data_folder() {
  // XDG ignores relative values of its variables.
  if (auto data = get_env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
    return std::filesystem::path(*data);
  }
  auto home = profile_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::vector<std::filesystem::path> web_profile_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto local = local_app_data_folder()) folders.push_back(*local / kAppIdentifier);
  if (auto cache = get_env("XDG_CACHE_HOME"); cache && !cache->empty() && cache->front() == '/') {
    folders.push_back(std::filesystem::path(*cache) / kAppIdentifier);
  } else if (auto home = profile_folder()) {
    folders.push_back(*home / ".cache" / kAppIdentifier);
  }
  return folders;
}

}  // namespace tarnwick::platform
