#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

// A child process that takes the lock, says so on a pipe and holds it until its stdin closes.
struct Holder {
  pid_t pid = -1;
  int release_fd = -1;

  explicit Holder(const std::filesystem::path& file) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto lock = FileLock::acquire(file, FileLock::Wait::Block);
      char c = lock ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    release_fd = release[1];
  }
  void release() {
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(FileLock, HeldByAnotherProcessUntilItEnds) {
  TempDir dir;
  auto file = dir.path() / "x.lock";
  Holder holder(file);
  EXPECT_FALSE(FileLock::acquire(file, FileLock::Wait::DontBlock));
  holder.release();
  auto lock = FileLock::acquire(file, FileLock::Wait::DontBlock);
  ASSERT_TRUE(lock);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLock, ReleasedWhenTheOwnerEnds) {
  TempDir dir;
  auto file = dir.path() / "x.lock";
  {
    auto first = FileLock::acquire(file, FileLock::Wait::Block);
    ASSERT_TRUE(first);
  }
  EXPECT_TRUE(FileLock::acquire(file, FileLock::Wait::DontBlock));
}

TEST(FileLock, RefusesALinkAndAMissingFolder) {
  TempDir dir;
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "link.lock");
  EXPECT_FALSE(FileLock::acquire(dir.path() / "link.lock", FileLock::Wait::DontBlock));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
  EXPECT_FALSE(FileLock::acquire(dir.path() / "no" / "x.lock", FileLock::Wait::DontBlock));
}

}  // namespace
}  // namespace tarnwick::platform
