#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tarnwick::platform {

// An exclusive lock between processes on a lock file (created owner-only when missing). The
// operating system releases it when the owner ends or its process dies, so a lock that can be
// taken tells that nobody holds what it guards.
class FileLock {
 public:
  enum class Wait { Block, DontBlock };
  // nullopt when the lock file cannot be opened, or with DontBlock when another owner holds it.
  static std::optional<FileLock> acquire(const std::filesystem::path& lock_file, Wait wait);

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();

  struct Native;

 private:
  explicit FileLock(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace tarnwick::platform
