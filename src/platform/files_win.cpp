#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/handle_win.hpp"

namespace tarnwick::platform {

namespace {

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count; large contents go in pieces.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool is_folder(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

FileRead read_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return {is_missing(GetLastError()) ? ReadOutcome::NotFound : ReadOutcome::Failed, {}};
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return {ReadOutcome::Failed, {}};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return {ReadOutcome::Failed, {}};
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return {ReadOutcome::Ok, std::move(bytes)};
}

bool metadata_readable(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

bool create_directories(const std::filesystem::path& path, bool /*owner_only*/) {
  // Private data lives under the user's own profile, whose access list already keeps others out.
  if (path.empty()) return false;
  if (is_folder(path)) return true;
  auto parent = path.parent_path();
  if (!parent.empty() && parent != path && !create_directories(parent, false)) return false;
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && is_folder(path);
}

RemoveOutcome remove_file(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return RemoveOutcome::Removed;
  return is_missing(GetLastError()) ? RemoveOutcome::NotFound : RemoveOutcome::Failed;
}

bool remove_stale_file(const std::filesystem::path& path, std::chrono::seconds min_age) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  auto ticks = [](const FILETIME& t) {  // 100-nanosecond units
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  std::uint64_t now = ticks(now_time);
  std::uint64_t modified = ticks(data.ftLastWriteTime);
  if (now <= modified ||
      now - modified <= static_cast<std::uint64_t>(min_age.count()) * 10000000u) {
    return false;
  }
  return DeleteFileW(path.c_str()) != 0;
}

std::filesystem::path final_file_path(const std::filesystem::path& path) {
  return path;
}

Result<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes) {
  // CREATE_NEW is the only guard against a second writer or a left-over temporary file.
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return ReplaceError::CreateTemp;
  bool written = write_all(file.get(), bytes) && FlushFileBuffers(file.get());
  written = file.close_checked() && written;
  if (!written) {
    DeleteFileW(temp.c_str());
    return ReplaceError::Write;
  }

  if (!metadata_readable(target)) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    DeleteFileW(temp.c_str());
    return ReplaceError::Replace;
  }
  if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) {
    return {};
  }
  // Without a backup name, ReplaceFileW can fail after it has removed the target
  // (ERROR_UNABLE_TO_MOVE_REPLACEMENT). The temporary file then holds the only copy of the
  // content: move it into place rather than delete it, and keep it if even that fails.
  if (!metadata_readable(target)) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return ReplaceError::Replace;
  }
  DeleteFileW(temp.c_str());
  return ReplaceError::Replace;
}

}  // namespace tarnwick::platform
