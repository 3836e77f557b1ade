// tarnwick-cli --http: loopback only, its own names only, below its token only, JSON calls only,
// and the page served with the bridge first in <head> and its content policy.
#include "cli/http_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/embedded.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

TEST(HttpBridgeAddresses, LoopbackOnly) {
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_address(a)) << a;
  }
  for (const char* a : {"10.0.0.1", "192.168.1.2", "128.0.0.1", "0.0.0.0", "::", "::ffff:10.0.0.1",
                        "fe80::1", "localhost", "", "127.0.0.1 "}) {
    EXPECT_FALSE(is_loopback_address(a)) << a;
  }
}

TEST(HttpBridgeAddresses, Endpoint) {
  EXPECT_EQ(*parse_loopback_endpoint("127.0.0.1:0"), 0);
  EXPECT_EQ(*parse_loopback_endpoint("127.0.0.1:8080"), 8080);
  EXPECT_EQ(*parse_loopback_endpoint("localhost:65535"), 65535);
  for (const char* bad :
       {"0.0.0.0:80", "192.168.1.1:80", "127.0.0.1", "127.0.0.1:", ":80", "127.0.0.1:65536",
        "127.0.0.1:-1", "127.0.0.1:8o", "[::1]:80", "example.com:80"}) {
    EXPECT_FALSE(parse_loopback_endpoint(bad)) << bad;
  }
}

class HttpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = bridge.bind(0);
    ASSERT_TRUE(bound);
    port = *bound;
    server = std::thread([this] { bridge.serve(); });
    while (!bridge.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    bridge.stop();
    if (server.joinable()) server.join();
    runner.wait_idle();
  }

  // A request as it would arrive, handled without a socket (so any peer address can be tried).
  httplib::Response direct(const std::string& method, const std::string& path,
                           const std::string& peer, const std::string& host,
                           const std::string& body = "", const std::string& type = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.remote_addr = peer;
    req.headers.emplace("Host", host);
    if (!type.empty()) req.headers.emplace("Content-Type", type);
    req.body = body;
    httplib::Response res;
    bridge.handle(req, res);
    return res;
  }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }
  // A path below the bridge's token.
  std::string at(const std::string& path) const { return bridge.base_path() + path.substr(1); }

  testing::TempHome home;
  const Settings settings = Settings::for_root("http://127.0.0.1:9");
  AppState state;
  Services services;
  TaskRunner runner;
  Dispatcher dispatcher{Context{state, settings, services}, runner};
  HttpBridge bridge{dispatcher, settings, /*open_browser=*/false};
  int port = 0;
  std::thread server;
};

TEST_F(HttpBridgeTest, RefusalsAreJsonAnswers) {
  const std::string call = R"({"cmd":"get_saved_credentials"})";
  struct Case {
    const char* what;
    httplib::Response res;
    int status;
    const char* error;
  };
  const std::string origin_port = std::to_string(port);
  Case cases[] = {
      {"remote peer",
       direct("POST", at("/__tarnwick/invoke"), "192.0.2.7", own_host(), call, "application/json"),
       403, "只接受本机连接。"},
      {"remote peer, page", direct("GET", at("/"), "10.1.2.3", own_host()), 403,
       "只接受本机连接。"},
      {"rebound host name", direct("GET", at("/"), "127.0.0.1", "evil.example:" + origin_port), 403,
       "Host 不被接受。"},
      {"no host", direct("GET", at("/"), "127.0.0.1", ""), 403, "Host 不被接受。"},
      {"form post",
       direct("POST", at("/__tarnwick/invoke"), "127.0.0.1", own_host(), call, "text/plain"), 415,
       "调用必须是 application/json。"},
      {"GET invoke", direct("GET", at("/__tarnwick/invoke"), "127.0.0.1", own_host()), 405,
       "请用 POST 调用。"},
      {"not an object",
       direct("POST", at("/__tarnwick/invoke"), "127.0.0.1", own_host(), "[1]", "application/json"),
       400, "调用不是 JSON 对象。"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.res.status, c.status);
    EXPECT_EQ(c.res.get_header_value("Content-Type"), "application/json");
    json body = json::parse(c.res.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.res.body;
    EXPECT_EQ(body, json({{"ok", false}, {"error", c.error}, {"code", "general"}}));
  }
}

// Another local user can reach the port but not the token: nothing is served or answered.
TEST_F(HttpBridgeTest, NothingWithoutTheToken) {
  const std::string& base = bridge.base_path();
  ASSERT_EQ(base.size(), 34u) << base;
  std::string wrong = base;
  wrong[1] = wrong[1] == 'a' ? 'b' : 'a';
  httplib::Client client("127.0.0.1", port);
  for (const std::string& path :
       {std::string("/"), std::string("/index.html"), std::string("/__tarnwick/invoke"),
        std::string("/__tarnwick/bridge.js"), wrong, wrong + "__tarnwick/invoke",
        base.substr(0, base.size() - 2) + "/", base.substr(0, base.size() - 1) + "x/index.html"}) {
    for (bool post : {false, true}) {
      auto res = post ? client.Post(path, R"({"cmd":"get_saved_credentials"})", "application/json")
                      : client.Get(path);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 404) << path;
      EXPECT_EQ(res->body.find("index"), std::string::npos) << path;
      EXPECT_EQ(res->body.find("\"ok\":true"), std::string::npos) << path;
    }
  }
  auto bare = client.Get(base.substr(0, base.size() - 1));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 308) << "the folder form, so the page's relative addresses resolve";
  EXPECT_EQ(bare->get_header_value("Location"), base);
}

TEST_F(HttpBridgeTest, OtherOriginsCannotCall) {
  httplib::Client client("127.0.0.1", port);
  httplib::Headers from_elsewhere{{"Origin", "https://evil.example"}};
  auto res = client.Post(at("/__tarnwick/invoke"), from_elsewhere, R"({"cmd":"logout"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(json::parse(res->body)["error"], "不接受其他来源的调用。");

  httplib::Headers own{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  res = client.Post(at("/__tarnwick/invoke"), own, R"({"cmd":"get_saved_credentials"})",
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"value":null})");
}

TEST_F(HttpBridgeTest, CallsGoThroughTheDispatcher) {
  httplib::Client client("127.0.0.1", port);
  struct Case {
    const char* body;
    const char* answer;
  };
  for (
      const Case& c : {
          Case{R"({"cmd":"get_saved_credentials","args":{}})", R"({"ok":true,"value":null})"},
          Case{R"({"cmd":"get_saved_credentials","args":null})", R"({"ok":true,"value":null})"},
          Case{R"({"cmd":"refresh_balance"})",
               R"({"ok":false,"error":"请先登录。","code":"sign_in_first"})"},
          Case{R"({"cmd":"no_such"})",
               R"({"ok":false,"error":"未知命令：no_such","code":"general"})"},
          Case{
              R"({"cmd":"list_group_keys","args":{"groupId":"1"}})",
              R"({"ok":false,"error":"命令 list_group_keys 的参数 groupId 类型错误，应为整数。","code":"general"})"},
          Case{R"({"cmd":"open_url","args":{"url":"http://127.0.0.1:9/purchase"}})",
               R"({"ok":true,"value":null})"},
          Case{R"({"cmd":"open_url","args":{"url":"https://evil.example/"}})",
               R"({"ok":false,"error":"不允许打开该地址。","code":"general"})"},
      }) {
    auto res = client.Post(at("/__tarnwick/invoke"), c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, 200) << c.body;
    EXPECT_EQ(res->body, c.answer) << c.body;
  }
}

TEST_F(HttpBridgeTest, ServesThePageWithTheBridgeFirst) {
  httplib::Client client("127.0.0.1", port);
  for (const char* path : {"/", "/index.html"}) {
    auto res = client.Get(at(path));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto head = res->body.find("<head>");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(res->body.find("<script", head),
              res->body.find("<script src=\"__tarnwick/bridge.js\">"));
    EXPECT_LT(res->body.find("__tarnwick/bridge.js"), res->body.find("type=\"module\""));
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'");
  }
  auto script = client.Get(at("/__tarnwick/bridge.js"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(script->body.find(R"(installTarnwickBridge({"serviceRoot":"http://127.0.0.1:9"})"),
            std::string::npos);

  for (const auto& asset : embedded_assets()) {
    if (asset.path == "index.html") continue;
    auto res = client.Get(at("/" + std::string(asset.path)));
    ASSERT_TRUE(res) << asset.path;
    EXPECT_EQ(res->status, 200) << asset.path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'") << asset.path;
    EXPECT_TRUE(res->get_header_value("Content-Type").starts_with(mime_type_for(asset.path)));
    EXPECT_EQ(res->body, *inflate_asset(asset)) << asset.path;
  }
  auto missing = client.Get(at("/assets/nothing.js"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace tarnwick
