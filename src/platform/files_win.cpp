#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.hpp"
#include "platform/handle_win.hpp"

namespace tarnwick::platform {

namespace {

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The one conversion of GetLastError for the writers: a full disk or quota is told apart.
ReplaceError write_error(DWORD error, ReplaceError otherwise) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ReplaceError::DiskFull
                                                                     : otherwise;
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

FileRead read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return {is_missing(GetLastError()) ? ReadOutcome::NotFound : ReadOutcome::Failed, {}};
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return {ReadOutcome::Failed, {}};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return {ReadOutcome::Failed, {}};
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return {ReadOutcome::TooLarge, {}};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return {ReadOutcome::Failed, {}};
    if (n == 0) break;
    bytes.append(buffer, n);
    // The file may grow while it is read.
    if (bytes.size() > max_bytes) return {ReadOutcome::TooLarge, {}};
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

namespace {

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};

bool remove_entry(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_missing(GetLastError());
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return DeleteFileW(path.c_str()) || is_missing(GetLastError());
  }
  bool ok = true;
  // A junction or a folder link is removed itself; what it leads to is not ours.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE first = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (first != INVALID_HANDLE_VALUE) {
      std::unique_ptr<void, FindCloser> search(first);
      do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ok = remove_entry(path + L"\\" + name) && ok;
      } while (FindNextFileW(first, &found));
    }
  }
  return (RemoveDirectoryW(path.c_str()) || is_missing(GetLastError())) && ok;
}

}  // namespace

RemoveOutcome remove_tree(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return is_missing(GetLastError()) ? RemoveOutcome::NotFound : RemoveOutcome::Failed;
  }
  return remove_entry(path.wstring()) ? RemoveOutcome::Removed : RemoveOutcome::Failed;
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

namespace {

// The volume and file index of an existing folder: its identity whatever the path's spelling.
std::optional<std::pair<DWORD, std::uint64_t>> folder_identity(const std::filesystem::path& path) {
  std::wstring text = path.native();
  if (text.find(L'%') != std::wstring::npos) {
    DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring expanded(size, L'\0');
    if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size) == 0) return std::nullopt;
    expanded.resize(size - 1);
    text = std::move(expanded);
  }
  // A folder is opened by its handle only with backup semantics; sharing everything keeps it
  // from getting in anyone's way.
  Handle folder(CreateFileW(text.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return std::nullopt;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return std::pair{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto first = folder_identity(a);
  return first && first == folder_identity(b);
}

namespace {

// Marks an open file for deletion when its last handle closes (the handle needs DELETE access).
bool delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

Leftover remove_abandoned_temporary(const std::filesystem::path& temp) {
  DWORD attributes = GetFileAttributesW(temp.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Leftover::None;
  // No writer makes a folder or a link under this name: one planted there goes (a link itself,
  // not what it points to; a folder only when empty).
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    bool gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(temp.c_str())
                                                        : DeleteFileW(temp.c_str());
    return gone ? Leftover::Removed : Leftover::Refused;
  }
  // A live writer's handle shares no delete access, so this open fails while it is at work.
  Handle file(CreateFileW(temp.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (is_missing(error)) return Leftover::None;
    return error == ERROR_SHARING_VIOLATION ? Leftover::Held : Leftover::Refused;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return Leftover::Refused;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Leftover::Refused;
  }
  return delete_on_close(file.get()) && file.close_checked() ? Leftover::Removed
                                                             : Leftover::Refused;
}

FolderCheck make_private_folder(const std::filesystem::path& folder) {
  // The folder lies in the user's own profile, whose access list already keeps others out; what
  // is checked is that it is a folder and not a link to somewhere else.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return FolderCheck::Failed;
  }
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FolderCheck::Failed;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return FolderCheck::NotOurs;
  }
  return FolderCheck::Private;
}

struct PendingReplace::Native {
  std::filesystem::path target;
  std::filesystem::path temp;
  Handle file;  // open without delete sharing while the temporary is being written
  bool done = false;
};

Result<PendingReplace, ReplaceError> PendingReplace::write(const std::filesystem::path& target,
                                                           const std::filesystem::path& temp,
                                                           std::string_view bytes) {
  // CREATE_NEW guards against a second writer; withholding delete sharing tells others that
  // this temporary has a live writer.
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return write_error(GetLastError(), ReplaceError::CreateTemp);
  PendingReplace pending(std::make_unique<Native>(Native{target, temp, std::move(file)}));
  HANDLE out = pending.native_->file.get();
  // A failure leaves the removal of the temporary to the destructor.
  if (!write_all(out, bytes) || !FlushFileBuffers(out)) {
    return write_error(GetLastError(), ReplaceError::Write);
  }
  return Result<PendingReplace, ReplaceError>(std::move(pending));
}

Result<void, ReplaceError> PendingReplace::rewrite(std::string_view bytes) {
  HANDLE out = native_->file.get();
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(out, start, nullptr, FILE_BEGIN) || !write_all(out, bytes) ||
      !SetEndOfFile(out) || !FlushFileBuffers(out)) {
    return write_error(GetLastError(), ReplaceError::Write);
  }
  return {};
}

Result<void, ReplaceError> PendingReplace::commit() {
  Native& n = *native_;
  n.done = true;
  // ReplaceFileW and the move open the temporary for deletion themselves, which the writer's
  // own handle would refuse them.
  if (!n.file.close_checked()) {
    DeleteFileW(n.temp.c_str());
    return ReplaceError::Write;
  }
  if (!metadata_readable(n.target)) {
    if (MoveFileExW(n.temp.c_str(), n.target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    DWORD error = GetLastError();
    DeleteFileW(n.temp.c_str());
    return write_error(error, ReplaceError::Replace);
  }
  if (ReplaceFileW(n.target.c_str(), n.temp.c_str(), nullptr, 0, nullptr, nullptr)) {
    return {};
  }
  // Without a backup name, ReplaceFileW can fail after it has removed the target
  // (ERROR_UNABLE_TO_MOVE_REPLACEMENT). The temporary file then holds the only copy of the
  // content: move it into place rather than delete it, and keep it if even that fails.
  if (!metadata_readable(n.target)) {
    if (MoveFileExW(n.temp.c_str(), n.target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return ReplaceError::Replace;
  }
  DeleteFileW(n.temp.c_str());
  return ReplaceError::Replace;
}

PendingReplace::PendingReplace(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PendingReplace::PendingReplace(PendingReplace&&) noexcept = default;
PendingReplace& PendingReplace::operator=(PendingReplace&&) noexcept = default;
PendingReplace::~PendingReplace() {
  // Deleted through the writer's own handle, so no other file of that name can be hit.
  if (native_ && !native_->done && native_->file.valid()) delete_on_close(native_->file.get());
}

Result<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes) {
  auto pending = PendingReplace::write(target, temp, bytes);
  if (!pending) return pending.error();
  return pending->commit();
}

}  // namespace tarnwick::platform
