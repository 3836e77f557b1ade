#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace tarnwick::platform {

// An exclusive lock between processes on a lock file (created owner-only when missing). The
// operating system releases it when the owner ends or its process dies, so a lock that can be
// taken tells that nobody holds what it guards.
class FileLock {
 public:
  enum class Wait { Block, DontBlock };
  enum class Error {
    Busy,     // with DontBlock: another owner holds it
    NotOurs,  // a link, a folder or anything but a file of the current user in its place
    Failed,   // it could not be opened or created
  };
  // A lock file of ours that others may read or write is narrowed to owner-only.
  static Result<FileLock, Error> acquire(const std::filesystem::path& lock_file, Wait wait);

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();

  struct Native;

 private:
  explicit FileLock(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace tarnwick::platform
