#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/fd_linux.hpp"
#include "platform/file_lock.hpp"

namespace tarnwick::platform {

struct FileLock::Native {
  Fd fd;
};

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_file, Wait wait) {
  Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::nullopt;
  int operation = LOCK_EX | (wait == Wait::DontBlock ? LOCK_NB : 0);
  int rc;
  do {
    rc = ::flock(fd.get(), operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return FileLock(std::make_unique<Native>(Native{std::move(fd)}));
}

FileLock::FileLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the descriptor releases the lock.
FileLock::~FileLock() = default;

}  // namespace tarnwick::platform
