// The page protocol of every front end: the call parser, the answer writer, the shell's own
// open_url (only the purchase page may be opened; everything else goes to the dispatcher).
#include "bridge/calls.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/open_url.hpp"
#include "bridge/embedded.hpp"

namespace tarnwick {
namespace {

const Settings kSettings = Settings::for_root("https://relay.tarnwick.example");

TEST(UrlAllowlist, OnlyTheExactPurchasePage) {
  EXPECT_TRUE(url_allowed(kSettings, "https://relay.tarnwick.example/purchase"));
  for (const char* url : {
           "https://relay.tarnwick.example/purchase/",
           "https://relay.tarnwick.example/purchase?x=1",
           "https://relay.tarnwick.example/purchase#top",
           "https://relay.tarnwick.example/Purchase",
           "https://RELAY.tarnwick.example/purchase",
           "http://relay.tarnwick.example/purchase",
           "https://relay.tarnwick.example",
           "https://relay.tarnwick.example/",
           "https://relay.tarnwick.example/purchasex",
           "https://relay.tarnwick.example/x/../purchase",
           "https://relay.tarnwick.example.evil.example/purchase",
           "https://relay.tarnwick.example@evil.example/purchase",
           " https://relay.tarnwick.example/purchase",
           "https://relay.tarnwick.example/purchase ",
           "mailto:someone@tarnwick.example",
           "",
       }) {
    EXPECT_FALSE(url_allowed(kSettings, url)) << url;
  }
  // Refused addresses never reach the browser.
  auto refused = open_url(kSettings, "https://evil.example/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "不允许打开该地址。");
}

class PageCalls : public ::testing::Test {
 protected:
  Answer route(const std::string& message) {
    auto call = parse_call(message);
    if (!call) return Answer{false, nullptr, call.error().message};
    std::vector<Answer> answers;
    route_page_call(dispatcher, opener, std::move(*call),
                    [&](Answer a) { answers.push_back(std::move(a)); });
    runner.wait_idle();
    EXPECT_EQ(answers.size(), 1u) << message;
    return answers.empty() ? Answer{} : answers.front();
  }

  AppState state;
  Services services;
  TaskRunner runner;
  Dispatcher dispatcher{Context{state, kSettings, services}, runner};
  std::vector<std::string> opened;
  UrlOpener opener = [this](const std::string& url) -> Status {
    if (!url_allowed(kSettings, url)) return fail("refused");
    opened.push_back(url);
    return {};
  };
};

TEST_F(PageCalls, OpenUrlIsTheShellsOwnCommand) {
  Answer ok =
      route(R"({"cmd":"open_url","args":{"url":"https://relay.tarnwick.example/purchase"}})");
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_EQ(opened, std::vector<std::string>{"https://relay.tarnwick.example/purchase"});

  Answer refused = route(R"({"cmd":"open_url","args":{"url":"https://evil.example/purchase"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "refused");

  EXPECT_EQ(route(R"({"cmd":"open_url","args":{}})").error, "命令 open_url 缺少参数 url。");
  EXPECT_EQ(route(R"({"cmd":"open_url","args":{"url":7}})").error,
            "命令 open_url 的参数 url 类型错误，应为文本。");
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PageCalls, OtherNamesGoToTheDispatcher) {
  Answer unknown = route(R"({"cmd":"Open_url","args":{}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, unknown_command_message("Open_url"));
  // An asynchronous command answers from its task; the slot is empty, so it reports that.
  Answer balance = route(R"({"cmd":"refresh_balance"})");
  EXPECT_FALSE(balance.ok);
  EXPECT_EQ(balance.error, "请先登录。");
}

TEST_F(PageCalls, MalformedMessages) {
  for (const char* bad :
       {"", "null", "[]", "{\"args\":{}}", "{\"cmd\":1}", "{\"cmd\":\"x\",\"args\":[]}",
        "{\"cmd\":\"x\",\"args\":\"a\"}", "{\"cmd\":\"x\""}) {
    EXPECT_FALSE(parse_call(bad)) << bad;
  }
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto too_deep = parse_call(R"({"cmd":"logout","args":{"x":)" + deep + "}}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "调用不是 JSON 对象。");
  EXPECT_EQ(
      route(R"({"cmd":"list_group_keys","args":{"groupId":)" + std::string(400, '9') + "}}").error,
      "命令 list_group_keys 的参数 groupId 类型错误，应为整数。");
  // No args and null args both read as {}; the window, the HTTP bridge and the CLI agree.
  for (auto ids : {CallIds::Optional, CallIds::Required}) {
    for (const char* text :
         {R"({"id":1,"cmd":"logout"})", R"({"id":1,"cmd":"logout","args":null})"}) {
      auto call = parse_call(text, ids);
      ASSERT_TRUE(call) << text;
      EXPECT_EQ(call->args, json::object()) << text;
      EXPECT_EQ(call->id, json(1)) << text;
    }
  }
}

TEST(CallIds, LinesNeedAnIdAndAnswerWithIt) {
  struct Case {
    const char* text;
    CallIds ids;
    json id;
    const char* error;
  };
  for (const Case& c : {
           Case{"[1]", CallIds::Optional, nullptr, "调用不是 JSON 对象。"},
           Case{"[1]", CallIds::Required, nullptr, "输入行不是 JSON 对象。"},
           // A repeated member: which one would run is not for the parser to choose.
           Case{R"({"cmd":"restore_session","cmd":"logout"})", CallIds::Optional, nullptr,
                "调用不是 JSON 对象。"},
           Case{R"({"id":1,"cmd":"logout","id":2})", CallIds::Required, nullptr,
                "输入行不是 JSON 对象。"},
           Case{R"({"id":1,"cmd":"list_group_keys","args":{"groupId":1,"groupId":2}})",
                CallIds::Required, nullptr, "输入行不是 JSON 对象。"},
           Case{R"({"id":1,"cmd":"logout","args":{"x":[{"":2e905,"":{}}]}})", CallIds::Optional,
                nullptr, "调用不是 JSON 对象。"},
           Case{R"({"cmd":1})", CallIds::Optional, nullptr, "调用缺少字符串 \"cmd\"。"},
           Case{R"({"cmd":"logout"})", CallIds::Required, nullptr,
                "调用缺少 \"id\" 或字符串 \"cmd\"。"},
           Case{R"({"id":"a","cmd":"logout","args":[]})", CallIds::Required, "a",
                "\"args\" 必须是 JSON 对象。"},
       }) {
    auto call = parse_call(c.text, c.ids);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error().id, c.id) << c.text;
    EXPECT_EQ(call.error().message, c.error) << c.text;
  }
  auto without_id = parse_call(R"({"cmd":"logout"})");
  ASSERT_TRUE(without_id);
  EXPECT_FALSE(without_id->id);
}

TEST(PageAnswers, JsonShapes) {
  EXPECT_EQ(answer_json(Answer{true, ordered_json{{"email", "a@b"}, {"balance", 1.5}}, {}}),
            R"({"ok":true,"value":{"email":"a@b","balance":1.5}})");
  EXPECT_EQ(answer_json(Answer{false, nullptr, "请先登录。", ErrorCode::SignInFirst}),
            R"({"ok":false,"error":"请先登录。","code":"sign_in_first"})");
  EXPECT_EQ(answer_json(Answer{true, 2.5, {}}, json(7)), R"({"id":7,"ok":true,"value":2.5})");
  EXPECT_EQ(answer_json(Answer{false, nullptr, "x"}, json(nullptr)),
            R"({"id":null,"ok":false,"error":"x","code":"general"})");
  EXPECT_EQ(answer_json(Answer{true, nullptr, {}}), R"({"ok":true,"value":null})");
  // Bytes that are not UTF-8 are replaced, never thrown on.
  EXPECT_EQ(answer_json(Answer{true, "a\xff", {}}), "{\"ok\":true,\"value\":\"a\xef\xbf\xbd\"}");
}

TEST(BridgeScript, ServiceRootTravelsAsJson) {
  std::string script = bridge_script("https://x.example/\"});alert(1);//</script>",
                                     "function tarnwickTransport() {}");
  EXPECT_NE(script.find(R"({"serviceRoot":"https://x.example/\"});alert(1);//</script>"})"),
            std::string::npos);
  EXPECT_NE(script.find("function installTarnwickBridge(config, transport)"), std::string::npos);
  EXPECT_TRUE(script.starts_with("(function () {"));
}

}  // namespace
}  // namespace tarnwick
