/*
 * Covers the commands that list groups, keys and models and that find or create a key, against a
 * relay whose replies are scripted per path. Replies given with then() are used up in order, while
 * always() keeps answering, so the number and order of calls in a test matter. Besides the
 * results, the tests check which requests went out, on how many connections, and that the session
 * lock is free during the gateway call.
 */
#include "commands/selection.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands/session.hpp"
#include "support/command_fixture.hpp"

namespace tarnwick {
namespace {

using testing::key_json;
using testing::ok;

// The padding and capitals in " OpenAI " are deliberate: the group must still match the client
// platform "openai", although the group list shows it as received.
json groups() {
  return json::array({{{"id", 1}, {"name", "OpenAI 组"}, {"platform", " OpenAI "}},
                      {{"id", 2}, {"name", "Claude 组"}, {"platform", "anthropic"}}});
}

// Braces around a single json would copy it on some compilers; callers pass arrays.
json page(std::vector<json> items, int pages) {
  // The vector is turned into an array with parentheses, so a list of one key stays an array of
  // one.
  return json{{"items", json(std::move(items))}, {"pages", pages}};
}

class Selection : public testing::CommandTest {};

TEST_F(Selection, EveryCommandNeedsASessionAfterItsOwnChecks) {
  auto keys0 = commands::list_group_keys(ctx, 0);
  EXPECT_EQ(keys0.error().message, "请选择有效的密钥分组。") << "checked before the lock";
  // The platform argument is trimmed but its case counts: "OpenAI" is refused, while " openai "
  // passes and stops at the session.
  EXPECT_EQ(commands::create_group_key(ctx, 0, "OpenAI").error().message, "不支持的客户端类型。");
  EXPECT_EQ(commands::create_group_key(ctx, 0, " openai ").error().message, "请先登录。");
  EXPECT_EQ(commands::list_models(ctx, 1, 1, "x").error().message, "不支持的客户端类型。");
  EXPECT_EQ(commands::list_models(ctx, 1, 1, "anthropic").error().message, "请先登录。");
  EXPECT_EQ(commands::list_available_groups(ctx).error().message, "请先登录。");
  EXPECT_EQ(commands::list_group_keys(ctx, 1).error().message, "请先登录。");
  EXPECT_TRUE(relay.requests().empty());

  sign_in_as("acc");
  // The same group id 0 gave the sign-in message before. With a session the group check is
  // reached, and it still sends nothing.
  EXPECT_EQ(commands::create_group_key(ctx, 0, "openai").error().message, "请选择有效的密钥分组。");
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(Selection, GroupsComeBackAsReceived) {
  sign_in_as("acc");
  relay.then("GET", "/api/v1/groups/available", {200, groups().dump()});
  auto g = commands::list_available_groups(ctx);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 2u);
  EXPECT_EQ((*g)[0].platform, " OpenAI ");
}

TEST_F(Selection, KeysAcrossPagesKeepOnlyUsableOnesWithoutSecrets) {
  sign_in_as("acc");
  // Status alone makes this key unusable; it must be missing from the result even though its group
  // matches.
  json unusable = key_json(3, 1, "inactive", "sk-3333333333");
  unusable["status"] = "inactive";
  // Each reply claims three pages, so the command has to fetch the last one too, although it turns
  // out empty.
  relay.then("GET", "/api/v1/keys", ok(page({key_json(1, 1, "a", "12345678"), unusable}, 3)))
      .then("GET", "/api/v1/keys", ok(page({key_json(2, 1, "b", "123456789")}, 3)))
      .then("GET", "/api/v1/keys", ok(page({}, 3)));
  auto keys = commands::list_group_keys(ctx, 1);
  ASSERT_TRUE(keys) << keys.error().message;
  ASSERT_EQ(keys->size(), 2u);
  // A key of eight characters shows nothing, since four of them would be half the secret. With
  // nine, "123456789", the last four appear: 6789.
  EXPECT_EQ((*keys)[0].preview, "••••");
  EXPECT_EQ((*keys)[1].preview, "••••6789");
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].query, "page=2&page_size=100&group_id=1");
  // Both keys contain "1234", which no preview shows, so finding it would mean that a whole key
  // got into the JSON.
  for (const auto& k : *keys) EXPECT_EQ(to_json(k).dump().find("1234"), std::string::npos);
}

// Each command keeps one connection for all its requests, and the next command reuses it.
TEST_F(Selection, SignInAndFiftyKeyPagesShareOneConnection) {
  relay.then("POST", "/api/v1/auth/login", ok(testing::session_json("acc", "ref")))
      .then("GET", "/api/v1/auth/me", ok(testing::account_json()));
  // Each page holds one key and claims 50 pages, so the listing makes 50 requests.
  for (int p = 1; p <= 50; ++p) {
    relay.then("GET", "/api/v1/keys", ok(page({key_json(p, 1, "k" + std::to_string(p))}, 50)));
  }
  ASSERT_TRUE(commands::login(ctx, "a@example.com", "pw", false));
  auto keys = commands::list_group_keys(ctx, 1);
  ASSERT_TRUE(keys) << keys.error().message;
  EXPECT_EQ(keys->size(), 50u);
  auto reqs = relay.requests();
  // One sign-in, one account request and 50 pages make 52.
  ASSERT_EQ(reqs.size(), 52u);
  EXPECT_EQ(relay.connections(), 1);
  for (const auto& r : reqs) EXPECT_EQ(r.connection, 1) << r.method << " " << r.path;
}

TEST_F(Selection, AFailedPageDropsTheWholeList) {
  sign_in_as("acc");
  // The first page is good and the second fails. The keys already read must not come back as if
  // they were the full list; the relay's own message is returned instead.
  relay.then("GET", "/api/v1/keys", ok(page({key_json(1, 1)}, 2)))
      .then("GET", "/api/v1/keys", {500, R"({"message":"page two broke"})"});
  auto keys = commands::list_group_keys(ctx, 1);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message, "page two broke");
}

TEST_F(Selection, PreviewCountsCharactersNotBytes) {
  ApiKey k;
  // Eight characters but 24 bytes in UTF-8: counted in bytes, the key would seem long enough to
  // show its end. The ninth character below is what makes the last four appear.
  k.key = "密钥密钥密钥密钥";
  EXPECT_EQ(summarize_key(k).preview, "••••");
  k.key = "密钥密钥密钥密钥钥";
  EXPECT_EQ(summarize_key(k).preview, "••••钥密钥钥");
}

TEST_F(Selection, CreateReusesTheFirstUsableDefaultKey) {
  sign_in_as("acc");
  json expired = key_json(5, 1, "Brivane", "sk-expired-key");
  expired["expires_at"] = "2020-01-01T00:00:00Z";
  // Key 5 has the default name but has expired, and key 6 has another name. Keys 7 and 8 both fit,
  // so the first of them, 7, is reused.
  relay.always("GET", "/api/v1/groups/available", ok(groups()))
      .then("GET", "/api/v1/keys",
            ok(page({expired, key_json(6, 1, "other"), key_json(7, 1, "Brivane"),
                     key_json(8, 1, "Brivane")},
                    1)));
  auto c = commands::create_group_key(ctx, 1, "openai");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->key.id, 7);
  EXPECT_FALSE(c->key_created);
  // Reusing a key must not create another one at the relay.
  for (const auto& p : relay.paths()) EXPECT_NE(p, "POST /api/v1/keys");
}

TEST_F(Selection, CreateMakesAKeyAndChecksIt) {
  sign_in_as("acc");
  json expired = key_json(5, 1, "Brivane", "sk-expired-key");
  expired["expires_at"] = "2020-01-01T00:00:00Z";
  // The listing holds only an expired key each time, so both calls for group 1 go on to create
  // one. The first created key fits; the second reply says group 2 and must be refused.
  relay.always("GET", "/api/v1/groups/available", ok(groups()))
      .always("GET", "/api/v1/keys", ok(page({expired}, 1)))
      .then("POST", "/api/v1/keys", ok(key_json(9, 1, "Brivane", "sk-new-000001")))
      .then("POST", "/api/v1/keys", ok(key_json(10, 2, "Brivane")));
  auto c = commands::create_group_key(ctx, 1, "openai");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->key_created);
  EXPECT_EQ(c->key.preview, "••••0001");
  EXPECT_EQ(relay.requests().back().body, R"({"name":"Brivane","group_id":1})");

  auto wrong = commands::create_group_key(ctx, 1, "openai");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "新建密钥不可用，请重新加载密钥后重试。");

  // Group 2 belongs to the other platform, so this fails on the group; no third creation reply is
  // scripted.
  auto other_platform = commands::create_group_key(ctx, 2, "openai");
  EXPECT_EQ(other_platform.error().message, "所选分组不可用或不支持当前客户端，请重新加载分组。");
}

TEST_F(Selection, ModelsResolveTheKeyThenAskTheGatewayWithItsSecret) {
  sign_in_as("acc");
  // The secret starts with a space on purpose, and the header further down must therefore show two
  // spaces after "Bearer".
  relay.always("GET", "/api/v1/groups/available", ok(groups()))
      .always("GET", "/api/v1/keys/4", ok(key_json(4, 2, "k", " sk-gw")))
      .then("GET", "/v1/models",
            {200, json{{"data", json::array({{{"id", "claude-x"}},
                                             {{"id", "claude-x"}},
                                             {{"id", "has space"}},
                                             {{"id", std::string(129, 'm')}},
                                             {{"id", "claude-y"}}})}}
                      .dump()})
      .then("GET", "/v1/models", {401, R"({"error":"bad key"})"})
      .then("GET", "/v1/models", ok(json{{"data", json::array({{{"id", "bad id"}}})}}));
  auto m = commands::list_models(ctx, 2, 4, "anthropic");
  ASSERT_TRUE(m) << m.error().message;
  // The repeated id, the one with a space and the one of 129 characters are dropped; the rest keep
  // the relay's order.
  EXPECT_EQ(*m, (std::vector<std::string>{"claude-x", "claude-y"}));
  EXPECT_EQ(relay.requests().back().header("authorization"), "Bearer  sk-gw")
      << "the secret goes out untrimmed";

  // The gateway's 401 concerns the API key, not the session, so the count may grow by three only:
  // a session renewal or a second try would add to it.
  std::size_t before = relay.requests().size();
  auto rejected = commands::list_models(ctx, 2, 4, "anthropic");
  EXPECT_EQ(rejected.error().message, "中转站请求失败。");
  auto paths = relay.paths();
  EXPECT_EQ(relay.requests().size(), before + 3)
      << "groups, key, models: no renewal for the gateway";
  EXPECT_EQ(paths.back(), "GET /v1/models");

  // The third reply holds one id, and the space in it rules it out, so an empty list is reported
  // as an error.
  EXPECT_EQ(commands::list_models(ctx, 2, 4, "anthropic").error().message, "该密钥暂无可用模型。");
}

TEST_F(Selection, ResolveKeyChecks) {
  sign_in_as("acc");
  // Key 4 belongs to group 1. The path for key 5 answers with a key whose id is 6: its group is
  // right, so only the id check can refuse it.
  relay.always("GET", "/api/v1/groups/available", ok(groups()))
      .always("GET", "/api/v1/keys/4", ok(key_json(4, 1)))
      .always("GET", "/api/v1/keys/5", ok(key_json(6, 2)));
  EXPECT_EQ(commands::list_models(ctx, 2, 0, "anthropic").error().message,
            "请选择有效的 API 密钥。");
  EXPECT_EQ(relay.paths().back(), "GET /api/v1/groups/available") << "groups are fetched first";
  EXPECT_EQ(commands::list_models(ctx, 2, 4, "anthropic").error().message,
            "所选密钥不属于当前分组或已不可用，请重新加载密钥。");
  EXPECT_EQ(commands::list_models(ctx, 2, 5, "anthropic").error().message,
            "所选密钥不属于当前分组或已不可用，请重新加载密钥。");
  // Here key and group belong together, but group 1 is an OpenAI group and the request is for
  // "anthropic".
  EXPECT_EQ(commands::list_models(ctx, 1, 4, "anthropic").error().message,
            "所选分组不可用或不支持当前客户端，请重新加载分组。");
}

TEST_F(Selection, ListModelsReleasesTheLockBeforeTheGateway) {
  sign_in_as("acc");
  bool other_command_ran = false;
  relay.always("GET", "/api/v1/groups/available", ok(groups()))
      .always("GET", "/api/v1/keys/4", ok(key_json(4, 2)))
      .then("GET", "/api/v1/auth/me", ok(testing::account_json()));
  testing::ScriptedReply models = ok(json{{"data", json::array({{{"id", "m"}}})}});
  // While the gateway request is open, a session command must be able to run to its end.
  models.before_reply = [&] {
    // Runs on its own thread while the gateway's reply is held back. If list_models still had the
    // lock, this command could not finish and the wait below would run out after ten seconds.
    auto other = std::async(std::launch::async, [&] { return commands::refresh_balance(ctx); });
    // The result is fetched only if it is ready; get() on an unfinished command would block here.
    other_command_ran =
        other.wait_for(std::chrono::seconds(10)) == std::future_status::ready && other.get().ok();
  };
  relay.then("GET", "/v1/models", models);
  ASSERT_TRUE(commands::list_models(ctx, 2, 4, "anthropic"));
  EXPECT_TRUE(other_command_ran);
}

}  // namespace
}  // namespace tarnwick
