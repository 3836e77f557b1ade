#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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

// The one conversion of errno for the writers: a full disk or quota is told apart.
ReplaceError write_error(int error, ReplaceError otherwise) {
  return error == ENOSPC || error == EDQUOT ? ReplaceError::DiskFull : otherwise;
}

void sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has happened; a folder that cannot be synced only weakens crash durability.
  if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace

FileRead read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that a FIFO without a writer is refused below instead of hanging the open;
  // for a regular file the flag changes nothing.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    bool missing = errno == ENOENT || errno == ENOTDIR;
    return {missing ? ReadOutcome::NotFound : ReadOutcome::Failed, {}};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {ReadOutcome::Failed, {}};
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return {ReadOutcome::TooLarge, {}};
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
    // The file may grow while it is read.
    if (bytes.size() > max_bytes) return {ReadOutcome::TooLarge, {}};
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

namespace {

// Every entry is looked at and opened relative to its open folder without following a link, so a
// link swapped in along the way is removed as a link and never entered.
bool remove_entry(int parent, const char* name) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  Fd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;
  std::vector<std::string> names;
  int listing = ::dup(folder.get());
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(std::move(entry));
  }
  ::closedir(dir);
  bool ok = true;
  for (const auto& entry : names) ok = remove_entry(folder.get(), entry.c_str()) && ok;
  return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

RemoveOutcome remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? RemoveOutcome::NotFound : RemoveOutcome::Failed;
  }
  return remove_entry(AT_FDCWD, path.c_str()) ? RemoveOutcome::Removed : RemoveOutcome::Failed;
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

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && S_ISDIR(first.st_mode) &&
         ::stat(b.c_str(), &second) == 0 && same_file(first, second);
}

namespace {

// True when the name still leads to the open file itself.
bool name_is_file(const std::filesystem::path& name, int fd) {
  struct stat by_name {};
  struct stat open {};
  return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &open) == 0 &&
         same_file(by_name, open);
}

bool lock_file(int fd, bool wait) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

Leftover remove_abandoned_temporary(const std::filesystem::path& temp) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) != 0) return Leftover::None;
  if (S_ISDIR(st.st_mode))
    return ::rmdir(temp.c_str()) == 0 ? Leftover::Removed : Leftover::Refused;
  // No writer makes anything but a regular file under this name: a link (removed, not followed),
  // a FIFO or a socket in its place was planted.
  if (!S_ISREG(st.st_mode))
    return ::unlink(temp.c_str()) == 0 ? Leftover::Removed : Leftover::Refused;
  Fd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? Leftover::None : Leftover::Refused;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Leftover::Refused;
  if (!lock_file(fd.get(), false)) return Leftover::Held;  // its writer is at work
  // Holding its lock, the name cannot pass to a new writer before it is removed.
  if (!name_is_file(temp, fd.get())) return Leftover::None;
  return ::unlink(temp.c_str()) == 0 ? Leftover::Removed : Leftover::Refused;
}

FolderCheck make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return FolderCheck::Failed;
  // Opened without following a link, so the checks and the fix apply to what is used.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    return errno == ELOOP || errno == ENOTDIR ? FolderCheck::NotOurs : FolderCheck::Failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FolderCheck::Failed;
  if (st.st_uid != ::geteuid()) return FolderCheck::NotOurs;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return FolderCheck::NotOurs;
  return FolderCheck::Private;
}

struct PendingReplace::Native {
  std::filesystem::path target;
  std::filesystem::path temp;
  Fd fd;  // open and locked while the temporary exists under its name
  bool done = false;
};

Result<PendingReplace, ReplaceError> PendingReplace::write(const std::filesystem::path& target,
                                                           const std::filesystem::path& temp,
                                                           std::string_view bytes) {
  // Client files hold API keys: everything written here is owner-only.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return write_error(errno, ReplaceError::CreateTemp);
  // Between the creation and the lock another run may have taken the new file for a left-over
  // one and removed it; then the name is no longer ours and nothing under it is touched.
  if (!lock_file(fd.get(), true) || !name_is_file(temp, fd.get())) return ReplaceError::CreateTemp;
  PendingReplace pending(std::make_unique<Native>(Native{target, temp, std::move(fd)}));
  int out = pending.native_->fd.get();
  // A failure leaves the removal of the temporary to the destructor.
  if (!write_all(out, bytes) || ::fsync(out) != 0) return write_error(errno, ReplaceError::Write);
  return Result<PendingReplace, ReplaceError>(std::move(pending));
}

Result<void, ReplaceError> PendingReplace::rewrite(std::string_view bytes) {
  int fd = native_->fd.get();
  if (::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, bytes) ||
      ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
    return write_error(errno, ReplaceError::Write);
  }
  return {};
}

Result<void, ReplaceError> PendingReplace::commit() {
  Native& n = *native_;
  n.done = true;
  if (::rename(n.temp.c_str(), n.target.c_str()) != 0) {
    int error = errno;
    ::unlink(n.temp.c_str());
    return write_error(error, ReplaceError::Replace);
  }
  // The content was flushed before; the lock goes with the descriptor.
  (void)n.fd.close_checked();
  sync_folder(n.target.parent_path());
  return {};
}

PendingReplace::PendingReplace(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PendingReplace::PendingReplace(PendingReplace&&) noexcept = default;
PendingReplace& PendingReplace::operator=(PendingReplace&&) noexcept = default;
PendingReplace::~PendingReplace() {
  // Still locked by us, so the name is still ours.
  if (native_ && !native_->done) ::unlink(native_->temp.c_str());
}

Result<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes) {
  auto pending = PendingReplace::write(target, temp, bytes);
  if (!pending) return pending.error();
  return pending->commit();
}

}  // namespace tarnwick::platform
