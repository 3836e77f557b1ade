#include "clientconfig/codex.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "clientconfig/atomic_file.hpp"
#include "clientconfig/file_helpers.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::mode_of;
using testing::names_in;
using testing::read_all;
using testing::TempHome;
using testing::write_all;

const Settings kSettings = Settings::for_root("https://relay.tarnwick.example");

const std::string kRelayConfig =
    "model_provider = \"custom\"\n"
    "model = \"gpt-5.1-codex\"\n"
    "review_model = \"gpt-5.1-codex\"\n"
    "model_reasoning_effort = \"high\"\n"
    "disable_response_storage = true\n"
    "network_access = \"enabled\"\n"
    "windows_wsl_setup_acknowledged = true\n"
    "\n"
    "[model_providers.custom]\n"
    "name = \"custom\"\n"
    "base_url = \"https://relay.tarnwick.example\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n"
    "\n"
    "[features]\n"
    "goals = true\n";

const std::string kCredential = "{\n  \"OPENAI_API_KEY\": \"sk-relay-123\"\n}";
const std::string kResetConfig = "cli_auth_credentials_store = \"file\"\n";
const std::string kReplace(kReplaceMessage);

class clientconfigCodex : public ::testing::Test {
 protected:
  TempHome home;
  fs::path folder = home.path() / ".codex";
  fs::path auth = folder / "auth.json";
  fs::path config = folder / "config.toml";
  CodexFiles files{auth, config};

  // The user's own files from before, in shapes the program must give back unchanged.
  const std::string user_auth = "\xEF\xBB\xBF{\"tokens\": {\"id\": \"chatgpt-login\"}}";
  const std::string user_config = "model = \"o3\"\n[profiles.work]\nmodel = \"o4\"";
  void give_user_files() {
    write_all(auth, user_auth);
    write_all(config, user_config);
  }
};

TEST_F(clientconfigCodex, LocationsFollowCodexHomeElseTheProfileFolder) {
  fs::path elsewhere = home.path() / "codex-home";
  struct Case {
    std::optional<std::string> codex_home;
    fs::path folder;
  };
  for (const Case& c :
       {Case{std::nullopt, folder}, Case{"", folder}, Case{elsewhere.string(), elsewhere}}) {
    if (c.codex_home) {
      home.env().set("CODEX_HOME", *c.codex_home);
    } else {
      home.env().unset("CODEX_HOME");
    }
    auto located = codex_file_locations();
    ASSERT_TRUE(located);
    EXPECT_EQ(located->credential_file, c.folder / "auth.json") << c.codex_home.value_or("unset");
    EXPECT_EQ(located->config_file, c.folder / "config.toml");
  }
}

TEST_F(clientconfigCodex, RelayConfigurationIsTheExactText) {
  auto text = build_codex_config("gpt-5.1-codex", kSettings);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, kRelayConfig);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(clientconfigCodex, ModelIdsAreCheckedBeforeAnythingElse) {
  for (std::string valid :
       std::vector<std::string>{"a", "gpt-5.1", "org/model:latest_v2", std::string(128, 'm')}) {
    EXPECT_TRUE(build_codex_config(valid, kSettings)) << valid;
  }
  for (std::string invalid :
       std::vector<std::string>{"", "gpt 5", "gpt\"5", "gpt\\5", "gpt'5", "gpt\n5", "模型",
                                "modèle", std::string(129, 'm')}) {
    auto text = build_codex_config(invalid, kSettings);
    ASSERT_FALSE(text) << invalid;
    EXPECT_EQ(text.error().message, "请选择有效的模型。");
  }
}

TEST_F(clientconfigCodex, ServiceRootThatBreaksTheTomlIsRefused) {
  // A quote ends the string early; a backslash escape would silently change the address.
  for (const char* root : {"https://relay\".example", "https://relay\\t.example"}) {
    auto text = build_codex_config("gpt-5", Settings::for_root(root));
    ASSERT_FALSE(text) << root;
    EXPECT_EQ(text.error().message, "生成的 Codex 配置无效。");
  }
}

TEST_F(clientconfigCodex, CredentialTextEscapesOnlyWhatJsonMust) {
  auto plain = codex_credential_text("sk-relay-123");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, kCredential);
  auto tricky = codex_credential_text("a\"b\\c\nd/é密");
  ASSERT_TRUE(tricky);
  EXPECT_EQ(*tricky, "{\n  \"OPENAI_API_KEY\": \"a\\\"b\\\\c\\nd/é密\"\n}");
  auto broken = codex_credential_text("sk-\xff\xfe");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "无法生成认证配置。");
}

TEST_F(clientconfigCodex, ApplyCreatesTheFolderAndBothFiles) {
  ASSERT_TRUE(write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig));
  EXPECT_EQ(read_all(auth), kCredential);
  EXPECT_EQ(read_all(config), kRelayConfig);
  EXPECT_EQ(mode_of(auth), 0600u);
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"auth.json", "config.toml"}));
}

TEST_F(clientconfigCodex, ApplyReplacesTheUsersFilesWhole) {
  give_user_files();
  ASSERT_TRUE(write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig));
  EXPECT_EQ(read_all(auth), kCredential);
  EXPECT_EQ(read_all(config), kRelayConfig);
}

TEST_F(clientconfigCodex, FailedConfigWritePutsTheOldCredentialBack) {
  give_user_files();
  testing::HeldTemporary in_progress1(folder / "config.velloro.tmp", "left over");
  auto result = write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, temporary_in_use_message(folder / "config.velloro.tmp"));
  EXPECT_EQ(read_all(auth), user_auth);
  EXPECT_EQ(read_all(config), user_config);
  EXPECT_EQ(read_all(folder / "config.velloro.tmp"), "left over");
}

TEST_F(clientconfigCodex, FailedCredentialWriteChangesNeitherFile) {
  give_user_files();
  fs::permissions(config, fs::perms(0644));
  struct stat before {};
  ASSERT_EQ(::stat(config.c_str(), &before), 0);
  testing::HeldTemporary in_progress2(folder / "auth.velloro.tmp", "left over");
  // Were the snapshots put back, this one would stop the credential's own restore.
  testing::HeldTemporary in_progress3(folder / "auth.velloro.restore.tmp", "left over");
  auto result = write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, temporary_in_use_message(folder / "auth.velloro.tmp"))
      << "nothing changed, so nothing to restore";
  EXPECT_EQ(read_all(auth), user_auth);
  EXPECT_EQ(read_all(config), user_config);
  struct stat after {};
  ASSERT_EQ(::stat(config.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the configuration was not rewritten";
  EXPECT_EQ(mode_of(config), 0644u);
}

TEST_F(clientconfigCodex, LinkedFilesAreWrittenAndPutBackThroughTheirLinks) {
  fs::path dotfiles = home.path() / "dotfiles";
  write_all(dotfiles / "auth.json", user_auth);
  write_all(dotfiles / "config.toml", user_config);
  fs::create_directories(folder);
  fs::create_symlink(dotfiles / "auth.json", auth);
  fs::create_symlink("../dotfiles/config.toml", config);
  ASSERT_TRUE(write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig));
  EXPECT_EQ(read_all(dotfiles / "auth.json"), kCredential);
  EXPECT_EQ(read_all(dotfiles / "config.toml"), kRelayConfig);

  testing::HeldTemporary in_progress4(dotfiles / "config.velloro.tmp", "left over");
  auto failed = write_codex_files(*codex_file_locations(), "sk-relay-456", kRelayConfig);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            temporary_in_use_message(folder / "../dotfiles/config.velloro.tmp"));
  EXPECT_EQ(read_all(dotfiles / "auth.json"), kCredential) << "put back through the link";
  EXPECT_TRUE(fs::is_symlink(auth));
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"auth.json", "config.toml"}));
}

TEST_F(clientconfigCodex, FailedConfigWriteRemovesACredentialThatWasNotThere) {
  // Written by the program itself, so no copy is due (the size limit would stop that first).
  fs::create_directories(folder);
  ASSERT_TRUE(write_file_atomically(config, user_config, kTempSuffix, kCodexClient));
  {
    // The kernel lets the short credential through and stops the longer configuration.
    FileSizeLimit limit(100);
    auto result = write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kReplace);
  }
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(read_all(config), user_config);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"config.toml"});
}

TEST_F(clientconfigCodex, FailedRollbackSaysSo) {
  give_user_files();
  testing::HeldTemporary in_progress5(folder / "config.velloro.tmp", "left over");
  testing::HeldTemporary in_progress6(folder / "auth.velloro.restore.tmp", "left over");
  auto result = write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, temporary_in_use_message(folder / "config.velloro.tmp") +
                                        " 自动还原失败，请检查客户端配置文件的访问权限。");
  EXPECT_EQ(read_all(auth), kCredential);  // partly restored
  EXPECT_EQ(read_all(config), user_config);
}

TEST_F(clientconfigCodex, ApplyFailuresBeforeWritingChangeNothing) {
  {
    write_all(folder, "a file where the folder belongs");
    auto result = write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "无法创建 Codex 配置目录。");
    EXPECT_EQ(read_all(folder), "a file where the folder belongs");
    fs::remove(folder);
  }
  {
    fs::create_directories(auth);
    write_all(config, user_config);
    auto result = write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "无法读取现有 Codex 配置。");
    EXPECT_EQ(read_all(config), user_config);
    fs::remove(auth);
  }
  {
    give_user_files();
    auto result = write_codex_files(*codex_file_locations(), "sk-\xff", kRelayConfig);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "无法生成认证配置。");
    EXPECT_EQ(read_all(auth), user_auth);
    EXPECT_EQ(read_all(config), user_config);
  }
}

TEST_F(clientconfigCodex, ResetRemovesTheCredentialAndWritesTheResetLine) {
  ASSERT_TRUE(write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig));
  int closed = 0;
  ASSERT_TRUE(reset_codex_login(files, [&] {
    ++closed;
    return Status{};
  }));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(read_all(config), kResetConfig);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"config.toml"});

  // And an apply after the reset gives the applied state again.
  ASSERT_TRUE(write_codex_files(*codex_file_locations(), "sk-relay-123", kRelayConfig));
  EXPECT_EQ(read_all(auth), kCredential);
  EXPECT_EQ(read_all(config), kRelayConfig);
}

TEST_F(clientconfigCodex, OnlyTheResetStateCountsAsReset) {
  struct Case {
    std::optional<std::string> auth;
    std::optional<std::string> config;
    bool reset;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kResetConfig, true}, {std::nullopt, std::nullopt, false},
      {"{}", kResetConfig, false},        {std::nullopt, kResetConfig + "\n", false},
      {std::nullopt, user_config, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    if (c.auth) write_all(auth, *c.auth);
    if (c.config) write_all(config, *c.config);
    auto reset = codex_login_is_reset(files);
    ASSERT_TRUE(reset) << reset.error().message;
    EXPECT_EQ(*reset, c.reset) << c.auth.value_or("(no auth.json)") << " / "
                               << c.config.value_or("(no config.toml)");
  }
  fs::remove_all(folder);
  fs::create_directories(auth);  // a folder where the file belongs cannot be read
  auto unreadable = codex_login_is_reset(files);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "无法读取现有 Codex 配置。");
}

TEST_F(clientconfigCodex, ResetWithoutAnyFilesCreatesTheFolder) {
  ASSERT_TRUE(reset_codex_login(files, [] { return Status{}; }));
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(read_all(config), kResetConfig);
}

TEST_F(clientconfigCodex, ResetStopsWhenTheClientCannotBeClosed) {
  give_user_files();
  auto result = reset_codex_login(files, [] { return Status(fail("无法关闭 ChatGPT。")); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "无法关闭 ChatGPT。");
  EXPECT_EQ(read_all(auth), user_auth);
  EXPECT_EQ(read_all(config), user_config);
}

TEST_F(clientconfigCodex, ResetDoesNotCloseTheClientWhenASnapshotFails) {
  fs::create_directories(config);
  bool closed = false;
  auto result = reset_codex_login(files, [&] {
    closed = true;
    return Status{};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "无法读取现有 Codex 配置。");
  EXPECT_FALSE(closed);
}

TEST_F(clientconfigCodex, ResetNeedsAFolderForTheConfiguration) {
  testing::ScopedCwd cwd(home.path());
  auto no_folder = reset_codex_login({"auth.json", "config.toml"}, [] { return Status{}; });
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "无法定位客户端配置目录。");

  write_all(home.path() / "blocker", "a file where the folder belongs");
  CodexFiles blocked{home.path() / "blocker" / "auth.json",
                     home.path() / "blocker" / "config.toml"};
  auto not_created = reset_codex_login(blocked, [] { return Status{}; });
  ASSERT_FALSE(not_created);
  EXPECT_EQ(not_created.error().message, "无法创建客户端配置目录。");
  EXPECT_EQ(read_all(home.path() / "blocker"), "a file where the folder belongs");
}

TEST_F(clientconfigCodex, FailedResetPutsBothFilesBack) {
  give_user_files();
  testing::HeldTemporary in_progress7(folder / "config.velloro.tmp", "left over");
  auto result = reset_codex_login(files, [] { return Status{}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, temporary_in_use_message(folder / "config.velloro.tmp") +
                                        " 已还原操作前的配置，请重新打开客户端。");
  EXPECT_EQ(read_all(auth), user_auth);
  EXPECT_EQ(read_all(config), user_config);
}

TEST_F(clientconfigCodex, FailedResetWhoseRollbackFailsSaysSo) {
  give_user_files();
  testing::HeldTemporary in_progress8(folder / "config.velloro.tmp", "left over");
  testing::HeldTemporary in_progress9(folder / "auth.velloro.restore.tmp", "left over");
  auto result = reset_codex_login(files, [] { return Status{}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, temporary_in_use_message(folder / "config.velloro.tmp") +
                                        " 自动还原失败，请检查客户端配置文件的访问权限。");
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(read_all(config), user_config);
}

// A reset that changed nothing before its step failed has nothing to put back, so it never says
// that putting back failed.
TEST_F(clientconfigCodex, AFailedResetThatChangedNothingPutsNothingBack) {
  write_all(config, user_config);
  testing::HeldTemporary in_progress10(folder / "config.velloro.tmp", "left over");
  testing::HeldTemporary in_progress11(folder / "config.velloro.restore.tmp", "left over");
  auto result = reset_codex_login(files, [] { return Status{}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, temporary_in_use_message(folder / "config.velloro.tmp") +
                                        " 已还原操作前的配置，请重新打开客户端。");
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(read_all(config), user_config);
}

}  // namespace
}  // namespace tarnwick
