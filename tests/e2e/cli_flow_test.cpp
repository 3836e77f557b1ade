// tarnwick-cli against relay-sim, as a user would drive it: real processes, real HTTP, real files.
#include <gtest/gtest.h>

#include <deque>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/cli_sandbox.hpp"

namespace tarnwick {
namespace {

using testing::Child;
using testing::RelaySim;

// Drives one long-lived process through JSON lines on its stdin and stdout, with the sandbox
// supplying the relay, the home folder and the apps.
class CliFlow : public ::testing::Test, protected testing::CliSandbox {
 protected:
  // Without arguments and with a pipe for stdin, the program reads one JSON command per line.
  std::unique_ptr<Child> start_cli() {
    return std::make_unique<Child>(std::vector<std::string>{TARNWICK_CLI});
  }

  // One call, one answer line with the same id; every answer is kept for the secret check.
  json call(Child& cli, const std::string& cmd, json args = json::object()) {
    // Ids go on counting across processes of one test, so an answer belonging to an earlier
    // command would fail the comparison below.
    int id = ++next_id;
    cli.write_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    auto line = cli.read_line();
    EXPECT_TRUE(line) << cmd << " gave no answer";
    // A missing answer becomes an ordinary failed one, so callers can still read its members.
    if (!line) return json{{"ok", false}, {"error", "no answer"}};
    answers.push_back(*line);
    json answer = json::parse(*line);
    EXPECT_EQ(answer["id"], id);
    return answer;
  }
  // For commands that must succeed. After a failure it still returns, giving null when the answer
  // has no value, and the test goes on.
  json ok_value(Child& cli, const std::string& cmd, json args = json::object()) {
    json a = call(cli, cmd, std::move(args));
    EXPECT_TRUE(a["ok"].get<bool>()) << cmd << ": " << a.dump();
    return a["value"];
  }
  // Finds the first group of a platform that has a key, because callers take the first key without
  // looking. The relay's platform text is trimmed and lower-cased, so " OpenAI " matches "openai";
  // the argument must already be in that form.
  json group_for(Child& cli, const std::string& platform) {
    for (const auto& g : ok_value(cli, "list_available_groups")) {
      if (ascii_lower(trim_unicode_space(g["platform"].get<std::string>())) != platform) continue;
      if (!ok_value(cli, "list_group_keys", {{"groupId", g["id"]}}).empty()) return g;
    }
    ADD_FAILURE() << "no " << platform << " group with keys";
    return json::object();
  }
  // Searches the answers collected so far, so it belongs at the end of a test. Asking the relay
  // for its secrets only now also covers keys created on the way.
  void expect_no_secret_in_answers() {
    json secrets = json::parse(testing::admin_request(sim.root, "GET", "/__admin/secrets"));
    // Accepts the list with or without a "data" envelope.
    const json& data = secrets.contains("data") ? secrets["data"] : secrets;
    // With an empty list the loops below would pass without comparing anything.
    ASSERT_FALSE(data["key_secrets"].empty());
    for (const auto& secret : data["key_secrets"]) {
      for (const auto& answer : answers) {
        EXPECT_EQ(answer.find(secret.get<std::string>()), std::string::npos) << answer;
      }
    }
  }

  // Every answer line of the test, from all its processes, as raw text.
  std::vector<std::string> answers;
  int next_id = 0;
};

TEST_F(CliFlow, SignInKeysModelsAndARenewalStoredForTheNextStart) {
  auto cli = start_cli();
  json account = ok_value(
      *cli, "login",
      {{"email", sim.demo_email}, {"password", sim.demo_password}, {"rememberCredentials", true}});
  EXPECT_EQ(account["email"], sim.demo_email);
  ASSERT_TRUE(account["balance"].is_number());

  json group = group_for(*cli, "openai");
  json keys = ok_value(*cli, "list_group_keys", {{"groupId", group["id"]}});
  for (const auto& k : keys) EXPECT_TRUE(k["preview"].get<std::string>().starts_with("••••"));
  // This first call may create the default key or find one, so key_created is checked only on the
  // second, which must return the same id.
  json created =
      ok_value(*cli, "create_group_key", {{"groupId", group["id"]}, {"platform", "openai"}});
  EXPECT_EQ(created["key"]["name"], "Brivane");
  json again =
      ok_value(*cli, "create_group_key", {{"groupId", group["id"]}, {"platform", "openai"}});
  EXPECT_FALSE(again["key_created"].get<bool>()) << "the default key is reused the second time";
  EXPECT_EQ(again["key"]["id"], created["key"]["id"]);

  json models =
      ok_value(*cli, "list_models",
               {{"groupId", group["id"]}, {"keyId", created["key"]["id"]}, {"platform", "openai"}});
  ASSERT_FALSE(models.empty());
  for (const auto& m : models) EXPECT_EQ(m.get<std::string>().find(' '), std::string::npos);

  // The access token runs out mid-session: the next call renews, stores and goes on.
  testing::admin_request(sim.root, "POST", "/__admin/expire-tokens");
  // Succeeds although the token has just expired; the relay's log is read below for the renewal
  // behind it.
  ASSERT_TRUE(ok_value(*cli, "refresh_balance").is_number());
  // End of input is what makes the program finish. Waiting for it ensures that the next process
  // starts from what this one stored.
  cli->close_stdin();
  EXPECT_EQ(cli->wait(), 0);
  auto log = json::parse(testing::admin_request(sim.root, "GET", "/__admin/requests"));
  EXPECT_NE(log.dump().find("/api/v1/auth/refresh"), std::string::npos);

  // A new start finds the renewed session and the remembered pair on disk.
  auto next = start_cli();
  json restored = ok_value(*next, "restore_session");
  EXPECT_EQ(restored["email"], sim.demo_email);
  // The remembered password is returned to the caller as it is; the secret check at the end looks
  // for key secrets only.
  EXPECT_EQ(ok_value(*next, "get_saved_credentials")["password"], sim.demo_password);
  EXPECT_TRUE(ok_value(*next, "logout").is_null());
  // Null with ok set means that no session is left, which is different from a failed restore.
  EXPECT_TRUE(ok_value(*next, "restore_session").is_null());
  expect_no_secret_in_answers();
}

TEST_F(CliFlow, ApplyAndRestoreEachClient) {
  // This reference is used after the second emplace_back, so apps must be a container that keeps
  // its elements in place when it grows, such as std::deque.
  const auto& chatgpt = apps.emplace_back(testing::install_chatgpt(home));
  const auto& claude = apps.emplace_back(testing::install_claude(home));
  auto cli = start_cli();
  // The sign-in is checked before the ids, so it does not matter whether group 1 and key 1 fit
  // together.
  EXPECT_EQ(call(*cli, "enable_codex", {{"groupId", 1}, {"keyId", 1}, {"model", "gpt-5"}})["error"],
            "请先登录。");
  ok_value(
      *cli, "login",
      {{"email", sim.demo_email}, {"password", sim.demo_password}, {"rememberCredentials", false}});

  json openai = group_for(*cli, "openai");
  json okey = ok_value(*cli, "list_group_keys", {{"groupId", openai["id"]}})[0];
  json omodel =
      ok_value(*cli, "list_models",
               {{"groupId", openai["id"]}, {"keyId", okey["id"]}, {"platform", "openai"}})[0];
  json codex = ok_value(*cli, "enable_codex",
                        {{"groupId", openai["id"]}, {"keyId", okey["id"]}, {"model", omodel}});
  EXPECT_TRUE(codex["launch_error"].is_null()) << codex.dump();
  EXPECT_EQ(codex["key"]["id"], okey["id"]);
  EXPECT_TRUE(chatgpt.wait_running(1));
  auto config = testing::read_all(home.path() / ".codex" / "config.toml");
  // The closing quote is part of the search, so "gpt-5.1" would not be satisfied by a file naming
  // "gpt-5.1-codex".
  EXPECT_NE(config.find("model = \"" + omodel.get<std::string>() + "\""), std::string::npos);
  EXPECT_NE(config.find("base_url = \"" + sim.root + "\""), std::string::npos);

  json anthropic = group_for(*cli, "anthropic");
  json akey = ok_value(*cli, "list_group_keys", {{"groupId", anthropic["id"]}})[0];
  json amodels =
      ok_value(*cli, "list_models",
               {{"groupId", anthropic["id"]}, {"keyId", akey["id"]}, {"platform", "anthropic"}});
  // The same choice goes to Claude Code and to the desktop app. Taking the last model shows that
  // the chosen one is written, not simply the first offered.
  json args = {{"groupId", anthropic["id"]}, {"keyId", akey["id"]}, {"model", amodels.back()}};
  json code = ok_value(*cli, "configure_claude", args);
  // Configuring Claude Code starts no app, so the member is absent; for the desktop app it is
  // present and null on success.
  EXPECT_FALSE(code.contains("launch_error"));
  json desktop = ok_value(*cli, "enable_claude_desktop", args);
  EXPECT_TRUE(desktop["launch_error"].is_null()) << desktop.dump();
  EXPECT_TRUE(claude.wait_running(1));
  auto library = home.data() / "Claude-3p" / "configLibrary";
  auto entry =
      json::parse(testing::read_all(library / "6a1f3e2b-9c47-4d8e-b5a0-7e3d2c1b0001.json"));
  EXPECT_EQ(entry["inferenceModels"][0], amodels.back());

  // Restores need no sign-in.
  ok_value(*cli, "logout");
  EXPECT_TRUE(ok_value(*cli, "reset_chatgpt_login")["launch_error"].is_null());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".codex" / "auth.json"));
  EXPECT_TRUE(ok_value(*cli, "restore_claude_code").get<bool>());
  // False means there was nothing left to restore, because the call before has already done it.
  EXPECT_FALSE(ok_value(*cli, "restore_claude_code").get<bool>());
  EXPECT_TRUE(ok_value(*cli, "restore_claude_desktop")["launch_error"].is_null());
  EXPECT_FALSE(std::filesystem::exists(library / "6a1f3e2b-9c47-4d8e-b5a0-7e3d2c1b0001.json"));
  EXPECT_TRUE(chatgpt.wait_running(1));
  EXPECT_TRUE(claude.wait_running(1));
  expect_no_secret_in_answers();
}

TEST_F(CliFlow, RelayFaultsReachTheUserAsMessages) {
  auto cli = start_cli();
  ok_value(
      *cli, "login",
      {{"email", sim.demo_email}, {"password", sim.demo_password}, {"rememberCredentials", false}});
  // A null message checks only that the command fails, not its text.
  struct Case {
    const char* fault;
    const char* message;
  } cases[] = {{"not_json", "中转站返回了无法识别的数据。"},
               {"drop", "无法读取中转站响应。"},
               {"500", nullptr}};
  for (const auto& c : cases) {
    // Each fault is set just before the call it must hit. The last refresh below succeeds, so none
    // of them stays active.
    testing::admin_request(sim.root, "POST", "/__admin/faults",
                           json{{"path", "/api/v1/auth/me"}, {"fault", c.fault}}.dump());
    json a = call(*cli, "refresh_balance");
    EXPECT_FALSE(a["ok"].get<bool>()) << c.fault;
    if (c.message) {
      EXPECT_EQ(a["error"], c.message) << c.fault;
    }
  }
  EXPECT_TRUE(ok_value(*cli, "refresh_balance").is_number()) << "the session survived the faults";
}

TEST_F(CliFlow, HostileLinesAreAnsweredOneByOneAndTheProcessGoesOn) {
  using namespace std::string_literals;
  auto cli = start_cli();
  // A parser that recurses once per bracket without a limit could run out of stack on 100000
  // levels.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 400 digits exceed a 64-bit integer and also the range of a double, which ends near 1.8e308.
  const std::string huge(400, '9');
  struct Case {
    // A std::string because the last line contains a NUL. The text before it is a valid command,
    // so reading only up to the NUL would run it instead of refusing the line.
    std::string line;
    // Null where the line could not be parsed and its id is therefore unknown. The oversized
    // number sits in a readable line, so id 2 comes back.
    json id;
    const char* error;
  } cases[] = {
      {R"({"id":)" + deep + R"(,"cmd":"logout"})", nullptr, "输入行不是 JSON 对象。"},
      {R"({"id":1,"cmd":"logout","args":{"x":)" + deep + "}}", nullptr, "输入行不是 JSON 对象。"},
      {R"({"id":2,"cmd":"list_group_keys","args":{"groupId":)" + huge + "}}", 2,
       "命令 list_group_keys 的参数 groupId 类型错误，应为整数。"},
      {R"({"id":3,"cmd":"list_group_keys","args":{"groupId":1}})"s + '\0' + "garbage", nullptr,
       "输入行不是 JSON 对象。"},
  };
  for (const auto& c : cases) {
    cli->write_line(c.line);
    auto line = cli->read_line();
    ASSERT_TRUE(line) << c.error;
    json answer = json::parse(*line);
    EXPECT_EQ(answer["id"], c.id) << *line;
    EXPECT_EQ(answer["error"], c.error) << *line;
  }
  // The same process still answers; null because no pair was remembered in this test.
  EXPECT_TRUE(ok_value(*cli, "get_saved_credentials").is_null());
  cli->close_stdin();
  EXPECT_EQ(cli->wait(), 0);
}

}  // namespace
}  // namespace tarnwick
