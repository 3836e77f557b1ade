#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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
  auto busy = FileLock::acquire(file, FileLock::Wait::DontBlock);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), FileLock::Error::Busy);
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

TEST(FileLock, RefusesWhatIsNotAFileOfTheUsersOwnAndNarrowsOurs) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
    FileLock::Error error;
  } cases[] = {
      {"a link",
       [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "elsewhere", p); },
       FileLock::Error::NotOurs},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); },
       FileLock::Error::NotOurs},
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       FileLock::Error::NotOurs},
      {"another user's file",
       [](const auto& p) {
         testing::write_all(p, "");
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       FileLock::Error::NotOurs},
      {"a missing folder", [](const auto& p) { std::filesystem::remove(p.parent_path()); },
       FileLock::Error::Failed},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.what) == "another user's file" && ::geteuid() != 0) continue;
    TempDir dir;
    auto file = dir.path() / "sub" / "x.lock";
    std::filesystem::create_directory(file.parent_path());
    c.plant(file);
    auto lock = FileLock::acquire(file, FileLock::Wait::DontBlock);
    ASSERT_FALSE(lock) << c.what;
    EXPECT_EQ(lock.error(), c.error) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "elsewhere")) << c.what;
  }
  TempDir dir;
  auto ours = dir.path() / "open.lock";
  testing::write_all(ours, "");
  ::chmod(ours.c_str(), 0666);
  ASSERT_TRUE(FileLock::acquire(ours, FileLock::Wait::DontBlock));
  struct stat st {};
  ASSERT_EQ(::stat(ours.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarnwick::platform
