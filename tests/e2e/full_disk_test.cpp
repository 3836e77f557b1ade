// tarnwick-cli on a full disk: the home and data folder on a small tmpfs of the test's own mount
// namespace (skipped where the test may not make one). Each case fills the disk, runs a
// command that must say that the disk is full and lose nothing, then frees the space and
// checks that the user can go on where they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "base/json.hpp"
#include "platform/files.hpp"
#include "support/cli_sandbox.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::Finished;

// A mount namespace of this process alone, so that its tmpfs mounts reach nobody else; the
// tarnwick-cli processes it starts share it. Empty when that is not allowed here.
std::string private_mounts() {
  static const std::string why = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mounts: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return why;
}

std::size_t refresh_requests(const std::string& root) {
  auto log = json::parse(testing::admin_request(root, "GET", "/__admin/requests"))["data"];
  std::size_t n = 0;
  for (const auto& r : log) n += r["path"] == "/api/v1/auth/refresh";
  return n;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = private_mounts(); !why.empty()) {
      GTEST_SKIP() << "no mount namespace of our own here (" << why << "): full disks untested";
    }
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
      GTEST_SKIP() << "no tmpfs here (" << std::strerror(errno) << "): full disks untested";
    }
    mounted = true;
    fs::create_directories(home());
    box.home.env().set("HOME", home().string());
    box.home.env().set("XDG_DATA_HOME", (home() / "data").string());
    box.home.env().set("XDG_CONFIG_HOME", (home() / "config").string());
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.path().c_str(), MNT_DETACH);
  }

  fs::path home() const { return disk.path() / "home"; }

  Finished cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), TARNWICK_CLI);
    return testing::run_program(args, input);
  }
  Finished login() {
    return cli({"login", "--email", box.sim.demo_email, "--password-stdin"},
               box.sim.demo_password + "\n");
  }
  // The group, key and model options of an anthropic key.
  std::vector<std::string> anthropic() {
    const json groups = json::parse(cli({"groups", "--json"}).out)["groups"];
    for (const auto& g : groups) {
      if (g["platform"] != "anthropic") continue;
      std::string group = g["id"].dump();
      auto keys = json::parse(cli({"keys", group, "--json"}).out)["keys"];
      if (keys.empty()) continue;
      std::string key = keys[0]["id"].dump();
      auto models = json::parse(cli({"models", group, key, "--json"}).out)["models"];
      if (models.empty()) continue;
      return {"--group", group, "--key", key, "--model", models[0].get<std::string>()};
    }
    ADD_FAILURE() << "no anthropic key with a model";
    return {};
  }
  // Takes every free block of the tmpfs.
  void fill() {
    int fd = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  void free_space() { fs::remove(disk.path() / "filler"); }

  testing::TempDir disk;
  testing::CliSandbox box;
  bool mounted = false;
};

const std::string kDiskFull(platform::kDiskFullMessage);

// Before: a renewal that could not be stored had spent the refresh token, and the user was
// signed out for good once space was freed.
TEST_F(FullDisk, ARenewalThatCouldNotBeStoredIsNeverSent) {
  ASSERT_EQ(login().exit, 0);
  fill();
  testing::admin_request(box.sim.root, "POST", "/__admin/expire-tokens");
  testing::admin_request(box.sim.root, "DELETE", "/__admin/requests");
  auto full = cli({"status"});
  EXPECT_EQ(full.exit, 1);
  EXPECT_NE(full.err.find(kDiskFull), std::string::npos) << full.err;
  EXPECT_EQ(refresh_requests(box.sim.root), 0u) << "the refresh token was spent";
  free_space();
  auto after = cli({"status"});
  EXPECT_EQ(after.exit, 0) << after.out << after.err;
  EXPECT_NE(after.out.find(box.sim.demo_email), std::string::npos) << after.out;
}

TEST_F(FullDisk, WritersSayTheDiskIsFullAndChangeNothing) {
  ASSERT_EQ(login().exit, 0);
  const auto options = anthropic();
  ASSERT_FALSE(options.empty());
  const fs::path settings = home() / ".claude" / "settings.json";
  const std::string users = "{\"theme\": \"dark\"}";
  testing::write_all(settings, users);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"an apply",
       [&] {
         std::vector<std::string> a{"apply", "claude-code"};
         a.insert(a.end(), options.begin(), options.end());
         return a;
       }(),
       ""},
      {"a sign-in",
       {"login", "--email", box.sim.demo_email, "--password-stdin", "--remember"},
       box.sim.demo_password + "\n"},
  };
  for (const auto& c : cases) {
    fill();
    auto full = cli(c.args, c.input);
    EXPECT_EQ(full.exit, 1) << c.what;
    EXPECT_NE(full.err.find(kDiskFull), std::string::npos) << c.what << ": " << full.err;
    EXPECT_EQ(testing::read_all(settings), users) << c.what;
    free_space();
    auto after = cli(c.args, c.input);
    EXPECT_EQ(after.exit, 0) << c.what << ": " << after.err;
    testing::write_all(settings, users);
  }
}

}  // namespace
}  // namespace tarnwick
