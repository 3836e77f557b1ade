#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fd_linux.hpp"
#include "platform/file_lock.hpp"

namespace tarnwick::platform {

struct FileLock::Native {
  Fd fd;
};

Result<FileLock, FileLock::Error> FileLock::acquire(const std::filesystem::path& lock_file,
                                                    Wait wait) {
  // Never through a link, never blocking on a FIFO planted in the lock's place.
  Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               0600));
  if (!fd.valid()) return errno == ELOOP || errno == EISDIR ? Error::NotOurs : Error::Failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::Failed;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Error::NotOurs;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return Error::NotOurs;
  int operation = LOCK_EX | (wait == Wait::DontBlock ? LOCK_NB : 0);
  int rc;
  do {
    rc = ::flock(fd.get(), operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == EWOULDBLOCK ? Error::Busy : Error::Failed;
  return FileLock(std::make_unique<Native>(Native{std::move(fd)}));
}

FileLock::FileLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the descriptor releases the lock.
FileLock::~FileLock() = default;

}  // namespace tarnwick::platform
