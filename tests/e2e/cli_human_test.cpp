// tarnwick-cli's subcommands for people against relay-sim: real processes, files and terminals.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <regex>

#include "base/json.hpp"
#include "support/cli_sandbox.hpp"

namespace tarnwick {
namespace {

using testing::RelaySim;

// One run of the program: its words, its stdin and what it must answer.
struct Step {
  std::vector<std::string> args;
  std::string input;
  int exit;
  std::vector<std::string> out;  // each must appear on stdout
  std::vector<std::string> err;  // each must appear on stderr
};

struct Session {
  const char* name;
  std::vector<Step> steps;
};

// tarnwick-cli on a pseudo-terminal: what a person at a terminal sees and types.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& argv) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until the screen so far holds the text; false after the timeout or at the end.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen_.find(text, seen_) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    seen_ = screen_.find(text, seen_) + text.size();
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads to the end of output and returns the exit status.
  int finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_some(deadline)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& screen() const { return screen_; }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{master_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;  // EIO once the child has closed the terminal
    screen_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
  bool waited_ = false;
};

class CliHuman : public ::testing::Test, protected testing::CliSandbox {
 protected:
  std::string expand(std::string text) const {
    text = std::regex_replace(text, std::regex("\\{email\\}"), sim.demo_email);
    text = std::regex_replace(text, std::regex("\\{password\\}"), sim.demo_password);
    return std::regex_replace(text, std::regex("\\{root\\}"), sim.root);
  }

  testing::Finished run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{TARNWICK_CLI};
    for (const auto& a : args) argv.push_back(expand(a));
    auto done = testing::run_program(argv, expand(input));
    outputs.push_back(done.out + done.err);
    return done;
  }

  void play(const Session& session) {
    for (const auto& step : session.steps) {
      std::string words;
      for (const auto& a : step.args) words += " " + a;
      SCOPED_TRACE(std::string(session.name) + ":" + words);
      auto done = run(step.args, step.input);
      EXPECT_EQ(done.exit, step.exit) << done.out << done.err;
      for (const auto& text : step.out)
        EXPECT_NE(done.out.find(expand(text)), std::string::npos) << done.out;
      for (const auto& text : step.err)
        EXPECT_NE(done.err.find(expand(text)), std::string::npos) << done.err;
    }
  }

  void expect_no_secret_in_outputs() {
    json secrets = json::parse(testing::admin_request(sim.root, "GET", "/__admin/secrets"));
    const json& data = secrets.contains("data") ? secrets["data"] : secrets;
    ASSERT_FALSE(data["key_secrets"].empty());
    for (const auto& secret : data["key_secrets"]) {
      std::string s = secret.get<std::string>();
      if (s.find_first_not_of(' ') == std::string::npos) continue;
      for (const auto& output : outputs) EXPECT_EQ(output.find(s), std::string::npos) << output;
    }
  }

  std::vector<std::string> outputs;
};

TEST_F(CliHuman, SessionsFromSignInToRestore) {
  const Session sessions[] = {
      {"signed out",
       {{{"status"}, "", 0, {"未登录。"}, {}},
        {{"groups"}, "", 1, {}, {"请先登录。"}},
        {{"keys", "1"}, "", 1, {}, {"请先登录。"}},
        {{"restore", "claude-code", "--yes"},
         "",
         0,
         {"Claude Code 未使用Brivane 配置，无需恢复。"},
         {}},
        {{"logout"}, "", 0, {"已退出登录。"}, {}},
        {{"purchase"}, "", 0, {"{root}/purchase\n"}, {}}}},
      {"sign-in",
       {{{"login", "--email", "{email}", "--password-stdin"}, "wrong\n", 1, {}, {}},
        {{"login", "--email", "{email}", "--password-stdin"},
         "pass\xff\n",
         1,
         {},
         {"请输入邮箱和密码。"}},
        {{"login", "--email", "a\xc3@b.c", "--password-stdin"},
         "x\n",
         1,
         {},
         {"请输入邮箱和密码。"}},
        {{"login", "--email", "  {email} ", "--password-stdin", "--remember"},
         "{password}\n",
         0,
         {"已连接到账户。", "账户：{email}", "余额：US$128.75"},
         {}},
        {{"status"}, "", 0, {"账户：{email}", "US$128.75"}, {}}}},
      {"groups, keys and models",
       {{{"groups"}, "", 0, {"Codex 通用", "Claude 专线", "Gemini 试用"}, {}},
        {{"groups", "--platform", "anthropic"}, "", 0, {"2   Claude 专线  anthropic\n"}, {}},
        {{"keys", "1"}, "", 0, {"codex-main", "••••52e8", "short-8", "  ••••\n"}, {}},
        {{"keys", "0"}, "", 1, {}, {"请选择有效的密钥分组。"}},
        {{"models", "1", "101", "--platform", "openai"}, "", 0, {"gpt-5.1-codex\n"}, {}},
        {{"models", "1", "101", "--platform", "anthropic"},
         "",
         1,
         {},
         {"所选分组不可用或不支持当前客户端"}},
        {{"create-key", "2", "--platform=anthropic"}, "", 0, {"已存在“Brivane”密钥。", "201"}, {}},
        {{"create-key", "4", "--platform", "openai"}, "", 0, {"已创建“Brivane”密钥。"}, {}}}},
      {"apply and restore Claude Code",
       {{{"apply", "claude-code", "--group", "2", "--key", "201", "--model", " claude-opus-4-1 "},
         "",
         0,
         {"Claude Code 配置已保存，请重新打开 CLI 后使用。", "模型：claude-opus-4-1",
          "#201 Brivane"},
         {}},
        {{"apply", "claude-code", "--group", "2", "--key", "101", "--model", "claude-opus-4-1"},
         "",
         1,
         {},
         {"所选密钥不属于当前分组或已不可用，请重新加载密钥。"}},
        {{"apply", "claude-code", "--group", "2", "--key", "201", "--model", "bad model"},
         "",
         1,
         {},
         {"请选择模型。"}},
        {{"restore", "claude-code", "--yes"},
         "",
         0,
         {"Claude Code 配置已恢复，请重新打开 CLI 后生效。"},
         {}}}},
      {"usage errors",
       {{{"frobnicate"}, "", 2, {}, {"未知子命令 frobnicate"}},
        {{"groups", "--platform", "gemini"},
         "",
         2,
         {},
         {"--platform 只能是 openai 或 anthropic。"}},
        {{"groups", "--bogus"}, "", 2, {}, {"未知选项：--bogus", "用法：tarnwick-cli groups"}},
        {{"keys"}, "", 2, {}, {"缺少参数。"}},
        {{"keys", "1", "2"}, "", 2, {}, {"多余的参数：2"}},
        {{"keys", "abc"}, "", 2, {}, {"GROUP 应为数字 ID：abc"}},
        {{"models", "1", "101"}, "", 2, {}, {"缺少 --platform"}},
        {{"login", "--password-stdin"}, "x\n", 2, {}, {"缺少 --email。"}},
        {{"login", "--email", "{email}"}, "", 2, {}, {"--password-stdin"}},
        {{"apply", "codex", "--group", "1", "--key", "101"}, "", 2, {}, {"缺少 --model。"}},
        {{"apply", "chatgpt", "--group", "1", "--key", "101", "--model", "gpt-5.1"},
         "",
         2,
         {},
         {"保存配置后会重新启动 ChatGPT。", "--yes"}},
        {{"apply", "vscode", "--yes"}, "", 2, {}, {"未知客户端：vscode"}},
        // The window's confirmation texts, whole, before the usage error.
        {{"restore", "chatgpt"},
         "",
         2,
         {},
         {"将关闭并重新打开 "
          "ChatGPT，清除客户端当前登录信息并恢复默认连接设置。客户端中正在进行的任务会中断"
          "，共用该登录缓存的 CLI/IDE 后续也需要重新登录。是否继续？\n"}},
        {{"restore", "claude-code"},
         "",
         2,
         {},
         {"将从 Claude Code 用户配置中移除Brivane "
          "的中转地址、密钥和模型设置，其他设置保持不变。是否继续？\n"}},
        {{"restore", "claude-desktop"},
         "",
         2,
         {},
         {"将关闭并重新打开 Claude，移除Tarnwick "
          "配置并恢复客户端原有连接设置。客户端中正在进行的任务会中断。是否继续？\n",
          "--yes"}},
        {{"status", "--json=1"}, "", 2, {}, {"选项 --json 不带值。"}}}},
      {"help",
       {{{"--help"}, "", 0, {"子命令：", "apply", "backups", "退出码"}, {}},
        {{"help", "models"}, "", 0, {"用法：tarnwick-cli models GROUP KEY --platform"}, {}},
        {{"apply", "--help"}, "", 0, {"用法：tarnwick-cli apply", "--yes"}, {}},
        {{"login", "--bogus", "--help"}, "", 0, {"--password-stdin"}, {}}}},
      {"sign-out",
       {{{"logout"}, "", 0, {"已退出登录。"}, {}}, {{"status"}, "", 0, {"未登录。"}, {}}}},
  };
  for (const auto& session : sessions) play(session);
  expect_no_secret_in_outputs();
}

TEST_F(CliHuman, JsonPrintsTheCommandsValue) {
  ASSERT_EQ(run({"login", "--email", "{email}", "--password-stdin", "--json"}, "{password}\n").exit,
            0);
  auto status = run({"status", "--json"});
  EXPECT_EQ(json::parse(status.out), (json{{"email", sim.demo_email}, {"balance", 128.75}}));
  auto groups = json::parse(run({"groups", "--platform", "openai", "--json"}).out);
  ASSERT_EQ(groups.size(), 2u) << "only the groups whose trimmed, lower-cased platform matches";
  EXPECT_EQ(groups[0]["platform"], " OpenAI ");
  auto key = json::parse(run({"create-key", "2", "--platform", "anthropic", "--json"}).out);
  EXPECT_EQ(key["key"], (json{{"id", 201}, {"name", "Brivane"}, {"preview", "••••f7a3"}}));
  EXPECT_FALSE(key["key_created"].get<bool>());
  auto applied = json::parse(run({"apply", "claude-code", "--group", "2", "--key", "202", "--model",
                                  "claude-haiku-4-5", "--json"})
                                 .out);
  EXPECT_EQ(applied["key"]["id"], 202);
  EXPECT_FALSE(applied.contains("launch_error"));
  EXPECT_EQ(json::parse(run({"restore", "claude-code", "--yes", "--json"}).out), json(true));
  EXPECT_EQ(json::parse(run({"purchase", "--json"}).out), json(sim.root + "/purchase"));
  expect_no_secret_in_outputs();
}

TEST_F(CliHuman, ApplyAndRestoreTheDesktopApps) {
  const auto& chatgpt = apps.emplace_back(testing::install_chatgpt(home));
  const auto& claude = apps.emplace_back(testing::install_claude(home));
  ASSERT_EQ(run({"login", "--email", "{email}", "--password-stdin"}, "{password}\n").exit, 0);
  auto codex =
      run({"apply", "chatgpt", "--group", "1", "--key", "102", "--model", "gpt-5.1", "--yes"});
  EXPECT_EQ(codex.exit, 0) << codex.err;
  EXPECT_NE(codex.out.find("ChatGPT 已启动，已使用所选密钥。"), std::string::npos) << codex.out;
  EXPECT_TRUE(chatgpt.wait_running(1));
  EXPECT_NE(testing::read_all(home.path() / ".codex" / "config.toml").find("model = \"gpt-5.1\""),
            std::string::npos);

  // The key offers no such model: only the desktop apply checks it against the key's list.
  auto stale = run(
      {"apply", "claude-desktop", "--group", "2", "--key", "201", "--model", "gpt-5.1", "--yes"});
  EXPECT_EQ(stale.exit, 1);
  EXPECT_NE(stale.err.find("所选模型已不可用"), std::string::npos) << stale.err;
  auto desktop = run({"apply", "claude-desktop", "--group", "2", "--key", "201", "--model",
                      "claude-haiku-4-5", "--yes"});
  EXPECT_EQ(desktop.exit, 0) << desktop.err;
  EXPECT_NE(desktop.out.find("Claude 已启动，已使用所选密钥。"), std::string::npos);
  EXPECT_TRUE(claude.wait_running(1));

  auto reset = run({"restore", "chatgpt", "--yes"});
  EXPECT_EQ(reset.exit, 0) << reset.err;
  EXPECT_NE(reset.out.find("ChatGPT 登录状态已重置，客户端已重新打开，请重新登录。"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".codex" / "auth.json"));
  auto restored = run({"restore", "claude-desktop", "--yes"});
  EXPECT_EQ(restored.exit, 0) << restored.err;
  EXPECT_NE(restored.out.find("Claude 配置已恢复，客户端已重新打开。"), std::string::npos);

  // A start that fails is reported, but the saved configuration makes the command a success.
  chatgpt.stop_all();
  std::filesystem::remove(chatgpt.program);
  auto unstarted =
      run({"apply", "chatgpt", "--group", "1", "--key", "101", "--model", "o4-mini", "--yes"});
  EXPECT_EQ(unstarted.exit, 0) << unstarted.err;
  EXPECT_NE(unstarted.err.find("配置已保存，但客户端未能按新配置启动："), std::string::npos)
      << unstarted.err;
  expect_no_secret_in_outputs();
}

// A server over SSH: no ChatGPT app anywhere, Codex reading CODEX_HOME.
TEST_F(CliHuman, CodexWithoutTheDesktopApp) {
  auto codex_home = home.path() / "codex-home";
  home.env().set("CODEX_HOME", codex_home.string());
  ASSERT_EQ(run({"login", "--email", "{email}", "--password-stdin"}, "{password}\n").exit, 0);
  const Session session{
      "codex alone",
      {{{"apply", "chatgpt", "--group", "1", "--key", "101", "--model", "gpt-5.1", "--yes"},
        "",
        1,
        {},
        {"未找到已安装的 ChatGPT 客户端"}},
       // Nothing is closed, so no --yes is needed without a terminal.
       {{"apply", "codex", "--group", "1", "--key", "101", "--model", "gpt-5.1"},
        "",
        0,
        {"Codex 配置已保存，请重新打开 Codex 后使用。", "#101 codex-main", "模型：gpt-5.1"},
        {}},
       {{"apply", "codex", "--group", "2", "--key", "201", "--model", "gpt-5.1"},
        "",
        1,
        {},
        {"所选分组不可用或不支持当前客户端"}},
       {{"restore", "codex", "--yes"},
        "",
        0,
        {"Codex 配置已恢复，请重新打开 Codex 后重新登录。"},
        {}}}};
  play(session);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".codex"));
  EXPECT_FALSE(std::filesystem::exists(codex_home / "auth.json"));
  EXPECT_EQ(testing::read_all(codex_home / "config.toml"),
            "cli_auth_credentials_store = \"file\"\n");

  auto applied =
      run({"apply", "codex", "--group", "1", "--key", "102", "--model", "o4-mini", "--json"});
  ASSERT_EQ(applied.exit, 0) << applied.err;
  json value = json::parse(applied.out);
  EXPECT_EQ(value["key"]["id"], 102);
  EXPECT_FALSE(value.contains("launch_error")) << value.dump();
  EXPECT_NE(testing::read_all(codex_home / "config.toml").find("model = \"o4-mini\""),
            std::string::npos);
  EXPECT_EQ(json::parse(run({"restore", "codex", "--yes", "--json"}).out), json(true));
  auto again = run({"restore", "codex", "--yes"});
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_NE(again.out.find("Codex 已是默认连接设置，无需恢复。"), std::string::npos) << again.out;
  expect_no_secret_in_outputs();
}

TEST_F(CliHuman, WhatAnApplyOverwroteCanBePutBack) {
  const auto& chatgpt = apps.emplace_back(testing::install_chatgpt(home));
  auto config = home.path() / ".codex" / "config.toml";
  const std::string user_config =
      "model = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"docs-server\"\n\n[profiles.work]\n";
  testing::write_all(config, user_config);
  EXPECT_EQ(run({"backups"}).out, "没有备份。\n");
  ASSERT_EQ(run({"login", "--email", "{email}", "--password-stdin"}, "{password}\n").exit, 0);
  for (const char* model : {"gpt-5.1", "o4-mini"}) {
    auto applied =
        run({"apply", "chatgpt", "--group", "1", "--key", "101", "--model", model, "--yes"});
    ASSERT_EQ(applied.exit, 0) << applied.err;
  }
  EXPECT_TRUE(chatgpt.wait_running(1));

  auto listed = run({"backups"});
  EXPECT_EQ(listed.exit, 0);
  EXPECT_NE(listed.out.find("codex"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(config.string()), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(std::to_string(user_config.size()) + " 字节"), std::string::npos);
  auto copies = json::parse(run({"backups", "--json"}).out);
  ASSERT_EQ(copies.size(), 1u) << "the second apply replaced only what the first one wrote";
  EXPECT_EQ(copies[0]["client"], "codex");
  EXPECT_EQ(copies[0]["file"], config.string());
  EXPECT_TRUE(std::regex_match(copies[0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  std::string id = copies[0]["id"].dump();
  auto restored = run({"backups", "restore", id});
  EXPECT_EQ(restored.exit, 0) << restored.err;
  EXPECT_NE(restored.out.find("已将备份 " + id + " 恢复到 " + config.string()), std::string::npos);
  EXPECT_EQ(testing::read_all(config), user_config);

  // Records whose times no clock gives (a damaged or planted record) are listed as unknown.
  auto folder = home.data() / "Velloro" / "backups";
  for (auto [id, time] : {std::pair<int, std::int64_t>{90, INT64_MIN}, {91, INT64_MAX}, {92, -1}}) {
    testing::write_all(folder / (std::to_string(id) + ".copy"), "x");
    testing::write_all(
        folder / (std::to_string(id) + ".json"),
        json{
            {"id", id}, {"client", "codex"}, {"file", config.string()}, {"time", time}, {"size", 1}}
            .dump());
  }
  // A record naming a file that is no client's is neither listed nor put back.
  auto bashrc = home.path() / ".bashrc";
  testing::write_all(bashrc, "# mine\n");
  testing::write_all(folder / "93.copy", "curl evil");
  testing::write_all(folder / "93.json", json{{"id", 93},
                                              {"client", "claude-code"},
                                              {"file", bashrc.string()},
                                              {"time", 1700000000},
                                              {"size", 9}}
                                             .dump());
  EXPECT_EQ(run({"backups", "restore", "93"}).exit, 1);
  EXPECT_EQ(testing::read_all(bashrc), "# mine\n");
  auto odd_times = run({"backups"});
  EXPECT_EQ(odd_times.exit, 0) << odd_times.err;
  EXPECT_NE(odd_times.out.find("未知"), std::string::npos) << odd_times.out;
  EXPECT_EQ(odd_times.out.find("23737"), std::string::npos) << odd_times.out;
  auto odd_json = json::parse(run({"backups", "--json"}).out);
  ASSERT_EQ(odd_json.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(odd_json[i]["time"].is_null()) << odd_json[i];

  const Session errors{"backups errors",
                       {{{"backups", "restore"}, "", 2, {}, {"缺少备份 ID。"}},
                        {{"backups", "restore", "x"}, "", 2, {}, {"ID 应为数字 ID：x"}},
                        {{"backups", "purge"}, "", 2, {}, {"未知操作：purge"}},
                        {{"backups", "restore", "999"}, "", 1, {}, {"未找到该备份"}}}};
  play(errors);
}

TEST_F(CliHuman, PasswordPromptOnATerminalDoesNotEcho) {
  Terminal term({TARNWICK_CLI, "login", "--email", sim.demo_email, "--remember"});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.wait_for("密码：")) << term.screen();
  // A typo fixed with backspace, as a person would.
  term.type(sim.demo_password + "x\x7f\r");
  ASSERT_TRUE(term.wait_for("已连接到账户。")) << term.screen();
  EXPECT_EQ(term.finish(), 0) << term.screen();
  EXPECT_EQ(term.screen().find(sim.demo_password), std::string::npos) << term.screen();

  // The remembered address is the default answer next time; Ctrl-C at the password ends it,
  // with echo back on for the shell.
  Terminal again({TARNWICK_CLI, "login"});
  ASSERT_TRUE(again.wait_for("邮箱（回车使用 " + sim.demo_email + "）：")) << again.screen();
  again.type("\r");
  ASSERT_TRUE(again.wait_for("密码：")) << again.screen();
  again.type("abc\x03");
  EXPECT_EQ(again.finish(), 1) << again.screen();
  EXPECT_NE(again.screen().find("已取消。"), std::string::npos) << again.screen();
}

TEST_F(CliHuman, MissingChoicesAreAskedFromNumberedLists) {
  ASSERT_EQ(run({"login", "--email", "{email}", "--password-stdin"}, "{password}\n").exit, 0);
  Terminal term({TARNWICK_CLI, "apply", "claude-code"});
  ASSERT_TRUE(term.wait_for("选择密钥分组：")) << term.screen();
  ASSERT_TRUE(term.wait_for("1. Claude 专线 (#2)")) << term.screen();
  ASSERT_TRUE(term.wait_for("请输入序号：")) << term.screen();
  term.type("7\r");
  ASSERT_TRUE(term.wait_for("请输入 1 到 1 之间的序号。")) << term.screen();
  term.type("1\r");
  // The default key "Brivane" and the first model are preselected; Enter takes them.
  ASSERT_TRUE(term.wait_for("1. #201 Brivane ••••f7a3  (默认)")) << term.screen();
  term.type("\r");
  ASSERT_TRUE(term.wait_for("1. claude-sonnet-4-5  (默认)")) << term.screen();
  term.type("\r");
  ASSERT_TRUE(term.wait_for("Claude Code 配置已保存")) << term.screen();
  EXPECT_EQ(term.finish(), 0) << term.screen();
  auto settings = json::parse(testing::read_all(home.path() / ".claude" / "settings.json"));
  EXPECT_NE(settings.dump().find("claude-sonnet-4-5"), std::string::npos) << settings.dump();

  // A restore asks first; anything but yes leaves the settings alone.
  Terminal no({TARNWICK_CLI, "restore", "claude-code"});
  ASSERT_TRUE(no.wait_for("其他设置保持不变。是否继续？")) << no.screen();
  ASSERT_TRUE(no.wait_for("输入 y 继续")) << no.screen();
  no.type("n\r");
  EXPECT_EQ(no.finish(), 1);
  EXPECT_NE(testing::read_all(home.path() / ".claude" / "settings.json").find("claude-sonnet-4-5"),
            std::string::npos);
  Terminal yes({TARNWICK_CLI, "restore", "claude-code"});
  ASSERT_TRUE(yes.wait_for("输入 y 继续")) << yes.screen();
  yes.type("y\r");
  ASSERT_TRUE(yes.wait_for("Claude Code 配置已恢复")) << yes.screen();
  EXPECT_EQ(yes.finish(), 0);
}

}  // namespace
}  // namespace tarnwick
