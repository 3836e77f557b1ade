#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "support/command_fixture.hpp"

namespace tarnwick {
namespace {

class Dispatch : public testing::CommandTest {
 protected:
  // Dispatches and waits for the one answer.
  Answer call(const std::string& cmd, json args) {
    std::promise<Answer> answer;
    int answers = 0;
    dispatcher.dispatch(cmd, std::move(args), [&](Answer a) {
      ++answers;
      answer.set_value(std::move(a));
    });
    Answer a = answer.get_future().get();
    runner.wait_idle();
    EXPECT_EQ(answers, 1);
    return a;
  }
  TaskRunner runner;
  Dispatcher dispatcher{ctx, runner};
};

TEST_F(Dispatch, ArgumentTypesAreExact) {
  const CommandEntry* models = nullptr;
  for (const auto& c : command_table()) {
    if (c.name == "list_models") models = &c;
  }
  ASSERT_NE(models, nullptr);
  struct Case {
    const char* args;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"groupId":-5,"keyId":0,"platform":"x","extra":1})", ""},
      {R"({"groupId":9223372036854775807,"keyId":1,"platform":""})", ""},
      {R"({"groupId":"1","keyId":1,"platform":"x"})",
       "命令 list_models 的参数 groupId 类型错误，应为整数。"},
      {R"({"groupId":1.5,"keyId":1,"platform":"x"})",
       "命令 list_models 的参数 groupId 类型错误，应为整数。"},
      {R"({"groupId":1.0,"keyId":1,"platform":"x"})",
       "命令 list_models 的参数 groupId 类型错误，应为整数。"},
      {R"({"groupId":1e2,"keyId":1,"platform":"x"})",
       "命令 list_models 的参数 groupId 类型错误，应为整数。"},
      {R"({"groupId":9223372036854775808,"keyId":1,"platform":"x"})",
       "命令 list_models 的参数 groupId 类型错误，应为整数。"},
      {R"({"groupId":true,"keyId":1,"platform":"x"})",
       "命令 list_models 的参数 groupId 类型错误，应为整数。"},
      {R"({"groupId":1,"keyId":1,"platform":5})",
       "命令 list_models 的参数 platform 类型错误，应为文本。"},
      {R"({"keyId":"x"})", "命令 list_models 缺少参数 groupId。"},
      {R"({"groupId":1,"platform":"x"})", "命令 list_models 缺少参数 keyId。"},
      {R"([1,2,3])", "命令 list_models 缺少参数 groupId。"},
  };
  for (const auto& c : cases) {
    auto r = extract_args(*models, json::parse(c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.args;
    } else {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error().message, c.error) << c.args;
    }
  }
}

TEST_F(Dispatch, AnOptionalFlagIsFalseWhenLeftOutAndABooleanWhenGiven) {
  const CommandEntry* apply = nullptr;
  for (const auto& c : command_table()) {
    if (c.name == "configure_claude") apply = &c;
  }
  ASSERT_NE(apply, nullptr);
  auto absent = extract_args(*apply, json{{"groupId", 1}, {"keyId", 2}, {"model", "m"}});
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->get<Flag>(3).on);
  auto given = extract_args(
      *apply, json{{"groupId", 1}, {"keyId", 2}, {"model", "m"}, {"offeredModel", true}});
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_TRUE(given->get<Flag>(3).on);
  auto wrong =
      extract_args(*apply, json{{"groupId", 1}, {"keyId", 2}, {"model", "m"}, {"offeredModel", 1}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "命令 configure_claude 的参数 offeredModel 类型错误，应为布尔值。");
}

TEST_F(Dispatch, UnknownAndDifferentlyCasedNamesAreRefused) {
  for (const char* name : {"Login", "LOGIN", "open_url", "", "login "}) {
    Answer a = call(name, json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, unknown_command_message(name));
  }
}

TEST_F(Dispatch, BadArgumentsStopTheCallBeforeTheRelay) {
  Answer login = call("login", json{{"email", "a"}, {"password", "b"}});
  EXPECT_EQ(login.error, "命令 login 缺少参数 rememberCredentials。");
  Answer flag = call("login", json{{"email", "a"}, {"password", "b"}, {"rememberCredentials", 1}});
  EXPECT_EQ(flag.error, "命令 login 的参数 rememberCredentials 类型错误，应为布尔值。");
  Answer keys = call("list_group_keys", json{{"groupId", 0}});
  EXPECT_EQ(keys.error, "请选择有效的密钥分组。");
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(Dispatch, ResultsHaveTheirShapes) {
  EXPECT_EQ(call("restore_session", json::object()).value, nullptr);
  EXPECT_EQ(call("forget_saved_credentials", json::object()).value, nullptr);
  relay.then("POST", "/api/v1/auth/login", testing::ok(testing::session_json("a", "r")))
      .then("GET", "/api/v1/auth/me", testing::ok(testing::account_json("e@x.y", 1.5)));
  Answer a =
      call("login", json{{"email", "e@x.y"}, {"password", "p"}, {"rememberCredentials", true}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"({"email":"e@x.y","balance":1.5})");
  EXPECT_EQ(call("get_saved_credentials", json::object()).value.dump(),
            R"({"email":"e@x.y","password":"p"})");
}

TEST_F(Dispatch, SynchronousCommandsAnswerOnTheCallingThreadWhileTasksWait) {
  sign_in_as("acc");
  std::promise<void> release;
  auto released = release.get_future().share();
  testing::ScriptedReply slow = testing::ok(testing::account_json());
  slow.before_reply = [released] { released.wait(); };
  relay.then("GET", "/api/v1/auth/me", slow)
      .then("GET", "/api/v1/auth/me", testing::ok(testing::account_json("a@b.c", 7)));

  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    order.push_back(std::move(what));
  };
  dispatcher.dispatch("refresh_balance", json::object(), [&](Answer) { note("first balance"); });
  dispatcher.dispatch("refresh_balance", json::object(), [&](Answer) { note("second balance"); });
  std::thread::id answered_on;
  dispatcher.dispatch("get_saved_credentials", json::object(), [&](Answer a) {
    EXPECT_TRUE(a.ok);
    answered_on = std::this_thread::get_id();
    note("credentials");
  });
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  ASSERT_EQ(order, std::vector<std::string>{"credentials"}) << "answered before dispatch returned";
  release.set_value();
  runner.wait_idle();
  ASSERT_EQ(order.size(), 3u);
  std::sort(order.begin() + 1, order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"credentials", "first balance", "second balance"}));
}

}  // namespace
}  // namespace tarnwick
