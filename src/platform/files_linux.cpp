#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_linux.hpp"
#include "platform/files.hpp"

namespace tarnwick::platform {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has happened; a folder that cannot be synced only weakens crash durability.
  if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace

FileRead read_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO without a writer is refused below instead of hanging the open;
  // for a regular file the flag changes nothing.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? ReadOutcome::NotFound : ReadOutcome::Failed, {}};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {ReadOutcome::Failed, {}};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {ReadOutcome::Failed, {}};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return {ReadOutcome::Ok, std::move(bytes)};
}

bool metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool create_directories(const std::filesystem::path& path, bool owner_only) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  if (path.has_parent_path() && path.parent_path() != path) {
    if (!create_directories(path.parent_path(), false)) return false;
  }
  if (::mkdir(path.c_str(), owner_only ? 0700 : 0755) == 0) return true;
  return errno == EEXIST && std::filesystem::is_directory(path, ec);
}

RemoveOutcome remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return RemoveOutcome::Removed;
  if (errno == ENOENT || errno == ENOTDIR) return RemoveOutcome::NotFound;
  return RemoveOutcome::Failed;
}

bool remove_stale_file(const std::filesystem::path& path, std::chrono::seconds min_age) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  using namespace std::chrono;
  auto modified = sys_seconds{seconds{st.st_mtim.tv_sec}} + nanoseconds{st.st_mtim.tv_nsec};
  if (system_clock::now() - modified <= min_age) return false;
  return ::unlink(path.c_str()) == 0;
}

std::filesystem::path final_file_path(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  // The kernel's own limit of links in a row; a longer chain or a loop is written at its start.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec || next.empty()) return path;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return path;
}

Result<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes) {
  // Client files hold API keys: everything written here is owner-only.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return ReplaceError::CreateTemp;
  bool written = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  written = fd.close_checked() && written;
  if (!written) {
    ::unlink(temp.c_str());
    return ReplaceError::Write;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return ReplaceError::Replace;
  }
  sync_folder(target.parent_path());
  return {};
}

}  // namespace tarnwick::platform
