#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// Permission bits of a file, for checking that key-holding files stay owner-only.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Names in a folder, to see that no temporary file was left behind.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Makes the kernel refuse to let this process grow any file past `bytes` (EFBIG), also for
// root: a real write failure without mocking the file layer.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// A temporary file as a live writer holds it: created, written and locked for the life of the
// object, so the writers must take it for a write in progress.
class HeldTemporary {
 public:
  explicit HeldTemporary(const std::filesystem::path& p, std::string_view bytes = "in progress")
      : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << p;
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  HeldTemporary(const HeldTemporary&) = delete;
  HeldTemporary& operator=(const HeldTemporary&) = delete;
  ~HeldTemporary() { ::close(fd_); }

 private:
  int fd_;
};

// Sets a file's last modification the given time into the past.
inline void age_file(const std::filesystem::path& p, std::chrono::seconds age) {
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

// Makes a FIFO at the path and runs op, which must not wait for a writer on it. If op still runs
// after a few seconds, the test fails and the FIFO gets writers until op ends.
template <class Op>
auto without_waiting_on_fifo(const std::filesystem::path& fifo, Op op) {
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto running = std::async(std::launch::async, op);
  if (running.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on the FIFO " << fifo;
    do {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    } while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  }
  return running.get();
}

// Runs a test body from another working folder and goes back afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& p) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

}  // namespace tarnwick::testing

#include "clientconfig/remembered.hpp"

namespace tarnwick::testing {

// A writer's record kept in memory, through the same encoding as the protected store.
class KeptRecord {
 public:
  SettingsMemory memory() {
    return {[this] { return load(); },
            [this](const RememberedFile& record) {
              encoded_ = encode(record).dump();
              return Status{};
            },
            [this] { encoded_.reset(); }};
  }
  std::optional<RememberedFile> load() const {
    if (!encoded_) return std::nullopt;
    return decode_remembered(json::parse(*encoded_));
  }
  bool empty() const { return !encoded_; }

 private:
  std::optional<std::string> encoded_;
};

}  // namespace tarnwick::testing
