#include "commands/session.hpp"

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace tarnwick {
namespace {

using testing::account_json;
using testing::ok;
using testing::session_json;

class SessionCommands : public testing::CommandTest {
 protected:
  // Queues the two replies one sign-in consumes, in request order: the token pair, then the
  // account. A second sign-in needs a second call, because the first has used them up.
  void script_login() {
    relay.then("POST", "/api/v1/auth/login", ok(session_json("acc", "ref")))
        .then("GET", "/api/v1/auth/me", ok(account_json("u@x.y", 3.25)));
  }
  // A failed read fails the test here and then looks like an absent pair, so EXPECT_FALSE(saved())
  // cannot quietly pass on an unreadable record.
  std::optional<store::SavedCredentials> saved() {
    auto c = store::load_credentials();
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : std::nullopt;
  }
};

TEST_F(SessionCommands, LoginStoresSessionAndRememberedPair) {
  script_login();
  // The leading space in the address is passed on unchanged: the request body and the remembered
  // pair below both carry it.
  auto a = commands::login(ctx, " u@x.y", "pw", true);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->balance, 3.25);
  EXPECT_EQ(relay.requests().at(0).body, R"({"email":" u@x.y","password":"pw"})");
  EXPECT_EQ(relay.requests().at(1).header("authorization"), "Bearer acc");
  EXPECT_EQ(held()->access_token, "acc");
  EXPECT_EQ(stored()->refresh_token, "ref");
  EXPECT_EQ(saved()->email, " u@x.y");

  script_login();
  ASSERT_TRUE(commands::login(ctx, "u@x.y", "pw", false));
  EXPECT_FALSE(saved()) << "signing in without remembering forgets an earlier pair";
}

TEST_F(SessionCommands, LoginWhoseAccountRequestIsRejectedStoresNothing) {
  relay.then("POST", "/api/v1/auth/login", ok(session_json("acc", "ref")))
      .then("GET", "/api/v1/auth/me", {401, R"({"message":"账户已停用"})"});
  // Remembering is asked for, yet nothing may be kept, because the account request comes before
  // anything is stored.
  auto a = commands::login(ctx, "u@x.y", "pw", true);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "账户已停用");
  EXPECT_EQ(relay.requests().size(), 2u) << "no renewal during sign-in";
  EXPECT_FALSE(held());
  EXPECT_FALSE(stored());
  EXPECT_FALSE(saved());
}

TEST_F(SessionCommands, LoginWhoseSessionCannotBeStoredKeepsTheSlotEmpty) {
  script_login();
  // A directory at the record's path makes writing the file fail, whatever rights the test runs
  // with.
  std::filesystem::create_directories(home.data() / "Velloro" / "session.bin");
  auto a = commands::login(ctx, "u@x.y", "pw", true);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "无法保存加密凭据。");
  EXPECT_FALSE(held());
  EXPECT_TRUE(saved()) << "the pair was stored before the session failed";
}

TEST_F(SessionCommands, RestoreWithNothingStoredSendsNothing) {
  // Nothing to restore is a success holding an empty optional, not an error, so the two levels are
  // checked separately.
  auto r = commands::restore_session(ctx);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(SessionCommands, RestoreOutcomes) {
  struct Case {
    const char* what;
    // Keys read "METHOD /path" and are split at the first space: "GET /api/v1/auth/me" becomes
    // "GET" and "/api/v1/auth/me".
    std::vector<std::pair<std::string, testing::ScriptedReply>> replies;
    bool ok;
    // Whether the successful result holds an account; a rejected session gives success without
    // one.
    bool account;
    std::string message;
    bool still_held;
    // The access token expected on disk afterwards; nullopt means the record must be gone.
    std::optional<std::string> stored_access;
  } cases[] = {
      {"accepted", {{"GET /api/v1/auth/me", ok(account_json())}}, true, true, "", true, "acc"},
      {"renewed",
       {{"GET /api/v1/auth/me", {401, R"({"message":"x"})"}},
        {"POST /api/v1/auth/refresh", ok(session_json("acc2", "ref2"))},
        {"GET /api/v1/auth/me", ok(account_json())}},
       true,
       true,
       "",
       true,
       "acc2"},
      {"both rejected",
       {{"GET /api/v1/auth/me", {401, R"({"message":"x"})"}},
        {"POST /api/v1/auth/refresh", {401, R"({"message":"y"})"}}},
       true,
       false,
       "",
       false,
       std::nullopt},
      {"relay failing",
       {{"GET /api/v1/auth/me", {502, "{}"}}},
       false,
       false,
       "中转站请求失败。",
       true,
       "acc"},
  };
  for (const auto& c : cases) {
    testing::FakeRelay local;
    // Each case has its own relay at its own root, so the settings must point there before the
    // command runs.
    settings = Settings::for_root(local.root());
    state.lock_session().slot().reset();
    // Every case starts from the same stored pair, since the previous one may have left "acc2" or
    // no record at all.
    ASSERT_TRUE(store::save_record(store::kSession, store::encode(Session{"acc", "ref", false})));
    for (const auto& [key, reply] : c.replies) {
      auto space = key.find(' ');
      local.then(key.substr(0, space), key.substr(space + 1), reply);
    }
    auto r = commands::restore_session(ctx);
    ASSERT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      EXPECT_EQ(r->has_value(), c.account) << c.what;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
    EXPECT_EQ(held().has_value(), c.still_held) << c.what;
    auto s = stored();
    // Both branches are given one optional type, so a missing record compares equal to nullopt.
    EXPECT_EQ(s ? std::optional<std::string>(s->access_token) : std::nullopt, c.stored_access)
        << c.what;
  }
}

TEST_F(SessionCommands, RestoreUsesAHeldSessionWithoutReadingTheStore) {
  sign_in_as("held");
  // With the record deleted, the token "held" in the request below can only have come from memory.
  ASSERT_TRUE(store::delete_stored(store::kSession));
  relay.then("GET", "/api/v1/auth/me", ok(account_json()));
  auto r = commands::restore_session(ctx);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(relay.requests().at(0).header("authorization"), "Bearer held");
}

// A stored session that cannot be opened is damaged: the user is asked to sign in again, and
// signing in replaces it as if nothing had been stored.
TEST_F(SessionCommands, DamagedStoredSessionFailsStaysAndGivesWayToASignIn) {
  testing::write_all(home.data() / "Velloro" / "session.bin", "garbage");
  auto r = commands::restore_session(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "保存的本机凭据已损坏，请重新登录。");
  EXPECT_TRUE(std::filesystem::exists(home.data() / "Velloro" / "session.bin"));
  script_login();
  ASSERT_TRUE(commands::login(ctx, "u@x.y", "pw", false));
  auto stored = store::load_session();
  ASSERT_TRUE(stored && stored->has_value());
}

// A damaged key file on Linux: reading names it, sign-out still clears the records, and the
// next successful sign-in replaces it; what the old key sealed is gone, not damaged.
TEST_F(SessionCommands, ADamagedKeyFileIsNamedAndReplacedBySigningIn) {
  script_login();
  ASSERT_TRUE(commands::login(ctx, "u@x.y", "pw", true));
  auto data = home.data() / "Velloro";
  // A third record sealed with the first key; it is looked for again after the key has been
  // replaced.
  ASSERT_TRUE(store::save_record(store::kProvisioning, store::encode(store::ProvisioningRecord{})));
  auto key = home.path() / "config" / "Velloro" / "protection.key";
  // Sixteen bytes, while the key written by the last sign-in below has 32.
  testing::write_all(key, std::string(16, 'k'));
  const std::string named = "无法使用本机密钥文件 " + key.string() + "，请重新登录。";

  AppState fresh;  // a new process: nothing held
  // Shares settings, services and disk with ctx but holds no session, so restoring has to read the
  // files.
  Context other{fresh, settings, services};
  auto restored = commands::restore_session(other);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, named);
  auto creds = commands::get_saved_credentials(other);
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error().message, named);

  relay.then("POST", "/api/v1/auth/login", {401, R"({"message":"密码错误"})"});
  ASSERT_FALSE(commands::login(other, "u@x.y", "bad", true));
  EXPECT_EQ(testing::read_all(key), std::string(16, 'k')) << "only a successful sign-in replaces";

  ASSERT_TRUE(commands::logout(other));
  EXPECT_FALSE(std::filesystem::exists(data / "session.bin"));
  EXPECT_FALSE(std::filesystem::exists(data / "credentials.bin"));

  script_login();
  ASSERT_TRUE(commands::login(other, "u@x.y", "pw", false));
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_FALSE(std::filesystem::exists(data / "provisioning.bin")) << "sealed by the old key";
  EXPECT_EQ(stored()->access_token, "acc");
  // An empty optional now instead of the key error: there is no pair left to open.
  auto none = commands::get_saved_credentials(other);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());
}

TEST_F(SessionCommands, RefreshBalance) {
  auto none = commands::refresh_balance(ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "请先登录。");

  sign_in_as("acc", std::nullopt);
  // The same path is queued twice, so the first call below gets 99.5 and the second the 401.
  relay.then("GET", "/api/v1/auth/me", ok(account_json("a@b.c", 99.5)))
      .then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"});
  EXPECT_EQ(*commands::refresh_balance(ctx), 99.5);
  auto expired = commands::refresh_balance(ctx);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "登录会话已失效，请退出后重新登录。");
  EXPECT_TRUE(held()) << "the session stays held and stored";
  EXPECT_TRUE(stored());
}

TEST_F(SessionCommands, LogoutForgetsSessionAndPairLocally) {
  EXPECT_TRUE(commands::logout(ctx)) << "nothing held, nothing stored";
  script_login();
  ASSERT_TRUE(commands::login(ctx, "u@x.y", "pw", true));
  ASSERT_TRUE(commands::logout(ctx));
  EXPECT_FALSE(held());
  EXPECT_FALSE(stored());
  EXPECT_FALSE(saved());
  EXPECT_EQ(relay.requests().size(), 2u) << "the relay is not told";

  sign_in_as("acc");
  std::filesystem::remove(home.data() / "Velloro" / "session.bin");
  // The directory has a child because an empty one could be removed like a file; this makes the
  // deletion fail.
  std::filesystem::create_directories(home.data() / "Velloro" / "session.bin" / "x");
  auto failed = commands::logout(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "无法清除本机凭据。");
  // When the record cannot be deleted the session also stays in memory, so the two places still
  // agree.
  EXPECT_TRUE(held());
}

TEST_F(SessionCommands, SavedCredentialsCommands) {
  auto none = commands::get_saved_credentials(ctx);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(
      store::save_record(store::kCredentials, store::encode(store::SavedCredentials{"e", "p"})));
  // The first dereference opens the result, the arrow the optional inside it.
  EXPECT_EQ((*commands::get_saved_credentials(ctx))->password, "p");
  EXPECT_TRUE(commands::forget_saved_credentials(ctx));
  EXPECT_FALSE(commands::get_saved_credentials(ctx)->has_value());
  // Forgetting again with nothing stored still succeeds.
  EXPECT_TRUE(commands::forget_saved_credentials(ctx));
}

}  // namespace
}  // namespace tarnwick
