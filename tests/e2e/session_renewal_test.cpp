// Several tarnwick-cli processes find the same expired session at once. Refresh tokens rotate,
// so only one renewal can succeed at the relay; the others must take its session, and nobody
// may end signed out.
#include <gtest/gtest.h>

#include <future>

#include "base/json.hpp"
#include "support/cli_sandbox.hpp"

namespace tarnwick {
namespace {

std::size_t refresh_requests(const std::string& root) {
  auto log = json::parse(testing::admin_request(root, "GET", "/__admin/requests"))["data"];
  std::size_t n = 0;
  for (const auto& r : log) n += r["path"] == "/api/v1/auth/refresh";
  return n;
}

TEST(SessionRenewal, ProcessesRenewingTogetherStaySignedIn) {
  testing::CliSandbox box;
  auto login = testing::run_program(
      {TARNWICK_CLI, "login", "--email", box.sim.demo_email, "--password-stdin"},
      box.sim.demo_password + "\n");
  ASSERT_EQ(login.exit, 0) << login.err;

  struct Round {
    std::vector<std::string> args;
    std::string shows;
  };
  constexpr int kProcesses = 6;
  for (const Round& round : {Round{{"status"}, box.sim.demo_email}, Round{{"groups"}, "Codex"},
                             Round{{"status"}, box.sim.demo_email}}) {
    testing::admin_request(box.sim.root, "POST", "/__admin/expire-tokens");
    testing::admin_request(box.sim.root, "DELETE", "/__admin/requests");
    std::vector<std::future<testing::Finished>> runs;
    std::vector<std::string> argv{TARNWICK_CLI};
    argv.insert(argv.end(), round.args.begin(), round.args.end());
    for (int i = 0; i < kProcesses; ++i) {
      runs.push_back(std::async(std::launch::async, [argv] { return testing::run_program(argv); }));
    }
    for (auto& run : runs) {
      auto done = run.get();
      EXPECT_EQ(done.exit, 0) << round.args[0] << ": " << done.out << done.err;
      EXPECT_NE(done.out.find(round.shows), std::string::npos) << round.args[0] << ": " << done.out;
      EXPECT_EQ(done.out.find("未登录"), std::string::npos) << round.args[0];
    }
    // One renewal served them all: the others took the session it stored.
    EXPECT_EQ(refresh_requests(box.sim.root), 1u) << round.args[0];
  }
  auto after = testing::run_program({TARNWICK_CLI, "status"});
  EXPECT_EQ(after.exit, 0);
  EXPECT_NE(after.out.find(box.sim.demo_email), std::string::npos) << after.out;
}

}  // namespace
}  // namespace tarnwick
