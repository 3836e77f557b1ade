#include <windows.h>

#include "platform/file_lock.hpp"
#include "platform/handle_win.hpp"

namespace tarnwick::platform {

struct FileLock::Native {
  Handle file;
};

Result<FileLock, FileLock::Error> FileLock::acquire(const std::filesystem::path& lock_file,
                                                    Wait wait) {
  // A folder or a link in the lock's place is refused, not followed.
  DWORD attributes = GetFileAttributesW(lock_file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return Error::NotOurs;
  }
  // Everyone may open the lock file at once; the lock itself is the byte range below.
  Handle file(CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.valid()) return Error::Failed;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Error::NotOurs;
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait == Wait::DontBlock ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (!LockFileEx(file.get(), flags, 0, 1, 0, &at)) {
    return GetLastError() == ERROR_LOCK_VIOLATION ? Error::Busy : Error::Failed;
  }
  return FileLock(std::make_unique<Native>(Native{std::move(file)}));
}

FileLock::FileLock(std::unique_ptr<Native> native) : native_(std::move(native)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
// Closing the handle releases the lock.
FileLock::~FileLock() = default;

}  // namespace tarnwick::platform
