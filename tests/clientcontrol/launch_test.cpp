// The portable launch thread and restart order, over a scripted platform half.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "clientcontrol/client_control.hpp"
#include "clientcontrol/launch_platform.hpp"

namespace tarnwick {

namespace {

struct Script {
  bool close_fails = false;
  bool launch_throws = false;
  std::vector<std::string> calls;
  std::thread::id launch_thread;
};
Script script;

}  // namespace

Status close_client(DesktopClient client, const std::string& app_id) {
  script.calls.push_back("close " + app_id);
  if (script.close_fails) {
    return fail(client == DesktopClient::ChatGPT ? "close failed: ChatGPT"
                                                 : "close failed: Claude");
  }
  return {};
}

Result<std::uint32_t> launch_app_in_thread(DesktopClient, const std::string& app_id) {
  script.calls.push_back("launch " + app_id);
  script.launch_thread = std::this_thread::get_id();
  if (script.launch_throws) throw std::runtime_error("fault inside the launch");
  return std::uint32_t{4242};
}

namespace {

class clientcontrolLaunch : public ::testing::Test {
 protected:
  void SetUp() override { script = Script{}; }
};

TEST_F(clientcontrolLaunch, RunsOnItsOwnThreadAndPassesTheResultBack) {
  Result<std::uint32_t> r = launch_client(DesktopClient::ChatGPT, "openai.chatgpt_x!App");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 4242u);
  EXPECT_NE(script.launch_thread, std::this_thread::get_id());
  EXPECT_EQ(script.calls, std::vector<std::string>{"launch openai.chatgpt_x!App"});
}

TEST_F(clientcontrolLaunch, AbnormalEndBecomesTheFixedText) {
  script.launch_throws = true;
  Result<std::uint32_t> chatgpt = launch_client(DesktopClient::ChatGPT, "a!b");
  ASSERT_FALSE(chatgpt.ok());
  EXPECT_EQ(chatgpt.error().message, "ChatGPT 客户端启动任务异常。");
  Result<std::uint32_t> claude = launch_client(DesktopClient::Claude, "a!b");
  ASSERT_FALSE(claude.ok());
  EXPECT_EQ(claude.error().message, "Claude 客户端启动任务异常。");
}

TEST_F(clientcontrolLaunch, RestartClosesThenLaunches) {
  Result<std::uint32_t> r = restart_client(DesktopClient::Claude, "claude_x!App");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(script.calls, (std::vector<std::string>{"close claude_x!App", "launch claude_x!App"}));
}

TEST_F(clientcontrolLaunch, RestartStopsWhenClosingFails) {
  script.close_fails = true;
  Result<std::uint32_t> r = restart_client(DesktopClient::Claude, "claude_x!App");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "close failed: Claude");
  EXPECT_EQ(script.calls, std::vector<std::string>{"close claude_x!App"});
}

}  // namespace
}  // namespace tarnwick
