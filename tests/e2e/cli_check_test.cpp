// tarnwick-cli check against relay-sim: the exit code follows the steps, --json gives them whole.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/cli_sandbox.hpp"

namespace tarnwick {
namespace {

class CliCheck : public ::testing::Test {
 protected:
  testing::Finished run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), TARNWICK_CLI);
    return testing::run_program(args, input);
  }
  void sign_in_and_apply_claude_code() {
    ASSERT_EQ(run({"login", "--email", box.sim.demo_email, "--password-stdin"},
                  box.sim.demo_password + "\n")
                  .exit,
              0);
    auto applied = run(
        {"apply", "claude-code", "--group", "2", "--key", "201", "--model", "claude-haiku-4-5"});
    ASSERT_EQ(applied.exit, 0) << applied.err;
  }
  testing::CliSandbox box;
};

TEST_F(CliCheck, ExitCodeFollowsTheSteps) {
  sign_in_and_apply_claude_code();
  auto good = run({"check", "claude-code", "--json"});
  EXPECT_EQ(good.exit, 0) << good.out << good.err;
  json steps = json::parse(good.out);
  ASSERT_EQ(steps.size(), 5u);
  for (const auto& s : steps) EXPECT_EQ(s["ok"], true) << s.dump();

  auto human = run({"check", "claude-code"});
  EXPECT_EQ(human.exit, 0);
  EXPECT_NE(human.out.find("试发请求"), std::string::npos) << human.out;
  EXPECT_NE(human.err.find("发送一次很短的请求"), std::string::npos) << "told before it runs";

  testing::admin_request(box.sim.root, "POST", "/__admin/faults",
                         R"({"path": "/v1/messages", "fault": "500"})");
  auto broken = run({"check", "claude-code"});
  EXPECT_EQ(broken.exit, 1);
  EXPECT_NE(broken.out.find("HTTP 500"), std::string::npos) << broken.out;

  // every kind in one object; the unconfigured ones fail their files step
  auto all = run({"check", "all", "--json"});
  EXPECT_EQ(all.exit, 1);
  json each = json::parse(all.out);
  EXPECT_EQ(each["claude-code"][4]["ok"], true);
  EXPECT_EQ(each["chatgpt"][0]["ok"], false);
  EXPECT_TRUE(each.contains("claude-desktop"));
}

TEST_F(CliCheck, UsageErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"check", "nope"}, {"check", "claude-code", "codex"}, {"check", "--fast"}}) {
    auto done = run(args);
    EXPECT_EQ(done.exit, 2) << args.back();
    EXPECT_NE(done.err.find("用法：tarnwick-cli check"), std::string::npos) << done.err;
  }
  EXPECT_EQ(run({"check", "--help"}).exit, 0);
}

}  // namespace
}  // namespace tarnwick
