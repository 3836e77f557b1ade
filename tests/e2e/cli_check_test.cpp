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

  // each set of files once: Codex's files are not configured yet, so that fails; ChatGPT's
  // are the same files, and the Claude app is not installed, which is no failure
  auto all = run({"check", "all", "--json"});
  EXPECT_EQ(all.exit, 1);
  json each = json::parse(all.out);
  EXPECT_EQ(each["claude-code"][4]["ok"], true);
  EXPECT_EQ(each["codex"][0]["ok"], false);
  EXPECT_NE(each["codex"][0]["detail"].get<std::string>().find("tarnwick-cli apply codex"),
            std::string::npos)
      << each["codex"][0].dump();
  EXPECT_FALSE(each.contains("chatgpt"));
  EXPECT_EQ(each["claude-desktop"][0]["ok"], nullptr);

  // a server where Codex and Claude Code work passes
  ASSERT_EQ(
      run({"apply", "codex", "--group", "1", "--key", "101", "--model", "gpt-5.1-codex"}).exit, 0);
  auto server = run({"check", "all", "--json"});
  EXPECT_EQ(server.exit, 0) << server.out;
}

// A session that can no longer be renewed is signed in again with the saved password, as by
// every other subcommand, and the key step runs.
TEST_F(CliCheck, SignsInAgainWhenTheSessionExpired) {
  ASSERT_EQ(run({"login", "--email", box.sim.demo_email, "--password-stdin", "--remember"},
                box.sim.demo_password + "\n")
                .exit,
            0);
  ASSERT_EQ(
      run({"apply", "claude-code", "--group", "2", "--key", "201", "--model", "claude-haiku-4-5"})
          .exit,
      0);
  testing::admin_request(box.sim.root, "POST", "/__admin/expire-tokens", R"({"refresh": true})");
  auto checked = run({"check", "claude-code", "--json"});
  EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
  EXPECT_NE(checked.err.find("正在用保存的邮箱和密码重新登录"), std::string::npos) << checked.err;
  json steps = json::parse(checked.out);
  EXPECT_EQ(steps[2]["ok"], true) << steps[2].dump();
}

// Connection failures name the relay the command line could not reach.
TEST_F(CliCheck, ConnectionFailuresNameTheRelay) {
  std::string root;
  {
    testing::RelaySim gone;
    root = gone.root;
  }
  box.home.env().set("TARNWICK_SERVICE_ROOT", root);
  auto login = run({"login", "--email", "a@b.example", "--password-stdin"}, "pw\n");
  EXPECT_EQ(login.exit, 1);
  EXPECT_NE(login.err.find("无法连接到中转站 " + root.substr(std::string("http://").size())),
            std::string::npos)
      << login.err;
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
