#include "commands/restore.hpp"

#include <gtest/gtest.h>

#include "commands/client_fixture.hpp"

namespace tarnwick {
namespace {

using testing::read_all;

class RestoreCommands : public testing::ClientCommandTest {};

TEST_F(RestoreCommands, ResetChatGPTLoginNeedsNoSignIn) {
  EXPECT_EQ(commands::restore_client(commands::kChatGPT).error().message,
            "未找到已安装的 ChatGPT 客户端，请先安装客户端后重试。");
  EXPECT_FALSE(std::filesystem::exists(codex()));

  const auto& chatgpt = installed(testing::install_chatgpt(home));
  testing::write_all(codex() / "auth.json", "{}");
  auto r = commands::restore_client(commands::kChatGPT);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(commands::to_json(*r).dump(), R"({"launch_error":null})");
  EXPECT_FALSE(std::filesystem::exists(codex() / "auth.json"));
  EXPECT_EQ(read_all(codex() / "config.toml"), "cli_auth_credentials_store = \"file\"\n");
  EXPECT_TRUE(chatgpt.wait_running(1));
}

}  // namespace
}  // namespace tarnwick
