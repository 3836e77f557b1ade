#include "relay/transport.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/relay_client.hpp"
#include "connection_pool.hpp"
#include "relay/endpoints.hpp"
#include "support/command_fixture.hpp"

namespace tarnwick {
namespace {

using testing::FakeRelay;
using testing::ScriptedReply;

Decoder<Account> account_decoder() {
  return decode_account;
}

HttpRequest get_me(const FakeRelay& relay) {
  HttpRequest r;
  r.method = "GET";
  r.url = relay.root() + "/api/v1/auth/me";
  return r;
}

TEST(RelayCall, EnvelopeAndStatusRules) {
  const std::string account = R"({"email":"a@b.c","balance":3})";
  struct Case {
    const char* what;
    ScriptedReply reply;
    bool ok;
    RelayError::Kind kind;
    std::string message;
  } cases[] = {
      {"enveloped record",
       {200, R"({"code":0,"message":"ok","data":)" + account + "}"},
       true,
       {},
       ""},
      {"bare record", {200, account}, true, {}, ""},
      {"code 0 without data decodes the whole body",
       {200, R"({"code":0,"email":"a@b.c","balance":3})"},
       true,
       {},
       ""},
      {"code 0 without data and no record",
       {200, R"({"code":0})"},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"code 0.0 is no code", {200, R"({"code":0.0,"email":"a@b.c","balance":3})"}, true, {}, ""},
      {"data null fails",
       {200, R"({"code":0,"data":null})"},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"code 1 with blank message",
       {200, R"({"code":1,"message":"   "})"},
       false,
       RelayError::Kind::Failed,
       kRelayRequestFailed},
      {"code 1 keeps leading spaces",
       {200, R"({"code":1,"message":"  余额不足"})"},
       false,
       RelayError::Kind::Failed,
       "  余额不足"},
      {"huge unsigned code is no code",
       {200, R"({"code":9223372036854775808,"email":"a@b.c","balance":3})"},
       true,
       {},
       ""},
      {"500 with message",
       {500, R"({"code":500,"message":"维护中"})"},
       false,
       RelayError::Kind::Failed,
       "维护中"},
      {"500 with a non-string message",
       {500, R"({"message":5})"},
       false,
       RelayError::Kind::Failed,
       kRelayRequestFailed},
      {"401 with JSON",
       {401, R"({"message":"token expired"})"},
       false,
       RelayError::Kind::Unauthorized,
       "token expired"},
      {"401 with HTML",
       {401, "<html>401</html>"},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"empty body", {200, ""}, false, RelayError::Kind::Failed, kUnrecognisedData},
      {"invalid UTF-8",
       {200, "{\"email\":\"\xff\",\"balance\":1}"},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"duplicate member",
       {200, R"({"email":"a","email":"b","balance":1})"},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"NUL and garbage after the record",
       {200, account + std::string("\0garbage", 8)},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"nested deeper than any reply",
       {200, R"({"code":0,"data":)" + account + R"(,"x":)" + std::string(100000, '[') +
                 std::string(100000, ']') + "}"},
       false,
       RelayError::Kind::Failed,
       kUnrecognisedData},
      {"redirect is not followed",
       {302, R"({"message":"moved"})"},
       false,
       RelayError::Kind::Failed,
       "moved"},
      {"truncated body", {200, account, true}, false, RelayError::Kind::Failed, kUnreadableReply},
  };
  for (const auto& c : cases) {
    FakeRelay relay;
    relay.then("GET", "/api/v1/auth/me", c.reply);
    auto http = new_http_client();
    auto r = relay_call<Account>(*http, get_me(relay), account_decoder());
    ASSERT_EQ(r.ok(), c.ok) << c.what;
    if (r.ok()) {
      EXPECT_EQ(r->email, "a@b.c") << c.what;
    } else {
      EXPECT_EQ(r.error().kind, c.kind) << c.what;
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
}

TEST(RelayCall, NoServerIsNoConnection) {
  int port;
  {
    FakeRelay gone;
    port = gone.port();
  }
  HttpRequest r;
  r.method = "GET";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/auth/me";
  auto http = new_http_client();
  auto out = relay_call<Account>(*http, r, account_decoder());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kNoConnection);
}

TEST(RelayCall, SendsOnlyTheNamedHeaders) {
  FakeRelay relay;
  relay.then("POST", "/api/v1/auth/login", testing::ok(testing::session_json("a", "r")));
  auto http = new_http_client();
  Settings settings = Settings::for_root(relay.root());
  auto s = sign_in(Relay{*http, settings, {}}, "u@x.y", "p\"w");
  ASSERT_TRUE(s);
  auto req = relay.requests().at(0);
  EXPECT_EQ(req.body, R"({"email":"u@x.y","password":"p\"w"})");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_FALSE(req.has_header("authorization"));
  EXPECT_FALSE(req.has_header("user-agent"));
  EXPECT_FALSE(req.has_header("expect"));
}

// Clients keep one connection for their requests, whatever they answered, and state each
// request afresh: nothing of a POST leaks into the GET after it.
TEST(HttpClient, OneConnectionServesAClientsRequests) {
  FakeRelay relay;
  relay.then("POST", "/a", {200, "{}"})
      .then("GET", "/b", {500, R"({"message":"x"})"})
      .then("GET", "/c", {302, "{}"})
      .then("GET", "/d", {401, "{}"})
      .then("POST", "/e", {200, "{}"});
  auto http = new_http_client();
  auto send = [&](const std::string& method, const std::string& path,
                  std::optional<std::string> body, HeaderList headers = {}) {
    return http->send({method, relay.root() + path, {}, std::move(headers), std::move(body)});
  };
  ASSERT_TRUE(send("POST", "/a", "{\"n\":1}", {{"Content-Type", "application/json"}}));
  EXPECT_EQ(send("GET", "/b", std::nullopt)->status, 500);
  EXPECT_EQ(send("GET", "/c", std::nullopt)->status, 302);
  EXPECT_EQ(send("GET", "/d", std::nullopt, {{"Authorization", "Bearer t"}})->status, 401);
  EXPECT_EQ(send("POST", "/e", std::nullopt)->status, 200);
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 5u);
  for (const auto& r : reqs) EXPECT_EQ(r.connection, 1) << r.method << " " << r.path;
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_FALSE(reqs[1].has_header("content-type"));
  EXPECT_FALSE(reqs[4].has_header("authorization"));
  EXPECT_EQ(reqs[4].body, "");

  http.reset();
  auto other = new_http_client();
  ASSERT_TRUE(other->send({"GET", relay.root() + "/f", {}, {}, std::nullopt}));
  EXPECT_EQ(relay.requests().back().connection, 1) << "the next command reuses the connection";
  EXPECT_EQ(relay.connections(), 1);
}

// Two commands at once each get a connection; the one left idle serves the command after them.
TEST(HttpClient, ClientsAtOnceUseSeparateConnections) {
  FakeRelay relay;
  std::atomic<bool> second_arrived{false};
  ScriptedReply held{200, "{}"};
  held.before_reply = [&] {
    while (!second_arrived) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ScriptedReply freeing{200, "{}"};
  freeing.before_reply = [&] { second_arrived = true; };
  relay.then("GET", "/held", held).then("GET", "/free", freeing).then("GET", "/next", {200, "{}"});
  std::thread first([&] {
    EXPECT_TRUE(new_http_client()->send({"GET", relay.root() + "/held", {}, {}, std::nullopt}));
  });
  while (relay.connections() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(new_http_client()->send({"GET", relay.root() + "/free", {}, {}, std::nullopt}));
  first.join();
  ASSERT_TRUE(new_http_client()->send({"GET", relay.root() + "/next", {}, {}, std::nullopt}));
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[0].connection, reqs[1].connection);
  EXPECT_EQ(relay.connections(), 2) << "the third request reused one of the two";
}

// A cut reply spoils only its own request: the client's next one gets a new connection.
TEST(HttpClient, ACutReplyIsUnreadableAndTheNextRequestReconnects) {
  FakeRelay relay;
  relay.then("GET", "/a", {200, R"({"n":1})", true}).then("GET", "/b", {200, R"({"n":2})"});
  auto http = new_http_client();
  auto cut = http->send({"GET", relay.root() + "/a", {}, {}, std::nullopt});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), TransportFailure::BodyUnreadable);
  auto next = http->send({"GET", relay.root() + "/b", {}, {}, std::nullopt});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, R"({"n":2})");
  EXPECT_EQ(relay.connections(), 2);
}

class AuthorizedCall : public testing::CommandTest {
 protected:
  RelayResult<Account> call() {
    auto http = new_http_client();
    auto guard = state.lock_session();
    return fetch_account(Relay{*http, settings, &sessions}, *guard.slot());
  }
  commands::StoredSessions sessions;
};

TEST_F(AuthorizedCall, RenewsOnceStoresAndRepeats) {
  sign_in_as("old", "r-old");
  relay.then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"})
      .then("POST", "/api/v1/auth/refresh", testing::ok(testing::session_json("new", "r-new")))
      .then("GET", "/api/v1/auth/me", testing::ok(testing::account_json()));
  auto r = call();
  ASSERT_TRUE(r) << r.error().message;
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer old");
  EXPECT_EQ(reqs[1].body, R"({"refresh_token":"r-old"})");
  EXPECT_FALSE(reqs[1].has_header("authorization"));
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer new");
  EXPECT_EQ(held()->access_token, "new");
  EXPECT_FALSE(held()->save_pending);
  EXPECT_EQ(stored()->refresh_token, "r-new");
}

TEST_F(AuthorizedCall, SecondUnauthorizedIsReturnedWithoutAnotherRefresh) {
  sign_in_as("old", "r-old");
  relay.then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"})
      .then("POST", "/api/v1/auth/refresh", testing::ok(testing::session_json("new", "r-new")))
      .then("GET", "/api/v1/auth/me", {401, R"({"message":"still no"})"});
  auto r = call();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RelayError::Kind::Unauthorized);
  EXPECT_EQ(r.error().message, "still no");
  EXPECT_EQ(relay.requests().size(), 3u);
}

TEST_F(AuthorizedCall, RenewalFailures) {
  struct Case {
    const char* what;
    std::optional<std::string> refresh_token;
    std::optional<ScriptedReply> refresh_reply;
    RelayError::Kind kind;
    std::string message;
  } cases[] = {
      {"no refresh token", std::nullopt, std::nullopt, RelayError::Kind::Unauthorized,
       kSessionExpired},
      {"empty refresh token", "", std::nullopt, RelayError::Kind::Unauthorized, kSessionExpired},
      {"refresh rejected", "r", ScriptedReply{401, R"({"message":"bad refresh"})"},
       RelayError::Kind::Unauthorized, kSessionExpired},
      {"refresh answered with a code", "r", ScriptedReply{200, R"({"code":7,"message":"风控"})"},
       RelayError::Kind::Failed, "风控"},
      {"refresh without new refresh token", "r",
       testing::ok(json{{"access_token", "n"}, {"refresh_token", ""}}), RelayError::Kind::Failed,
       kIncompleteRenewal},
      {"refresh with empty access token", "r", testing::ok(testing::session_json("", "r2")),
       RelayError::Kind::Failed, kIncompleteRenewal},
  };
  for (const auto& c : cases) {
    FakeRelay local;
    settings = Settings::for_root(local.root());
    sign_in_as("old", c.refresh_token);
    local.then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"});
    if (c.refresh_reply) local.then("POST", "/api/v1/auth/refresh", *c.refresh_reply);
    auto r = call();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(local.requests().size(), c.refresh_reply ? 2u : 1u) << c.what;
    EXPECT_EQ(held()->access_token, "old") << c.what;
    EXPECT_EQ(stored()->access_token, "old") << c.what;
  }
}

TEST_F(AuthorizedCall, RenewedSessionThatCannotBeStoredIsStoredBeforeTheNextRequest) {
  sign_in_as("old", "r-old");
  auto store_file = home.data() / "Velloro" / "session.bin";
  // A folder where the record's file belongs makes every save fail, also for root.
  std::filesystem::remove(store_file);
  std::filesystem::create_directories(store_file);
  relay.then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"})
      .then("POST", "/api/v1/auth/refresh", testing::ok(testing::session_json("new", "r-new")));
  auto first = call();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "无法保存加密凭据。");
  EXPECT_TRUE(held()->save_pending);
  EXPECT_EQ(held()->access_token, "new");

  auto blocked = call();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "无法保存加密凭据。");
  EXPECT_EQ(relay.requests().size(), 2u) << "nothing is sent while the renewed session is unsaved";

  std::filesystem::remove(store_file);
  relay.then("GET", "/api/v1/auth/me", testing::ok(testing::account_json()));
  ASSERT_TRUE(call());
  EXPECT_FALSE(held()->save_pending);
  EXPECT_EQ(stored()->access_token, "new");
  EXPECT_EQ(relay.requests().back().header("authorization"), "Bearer new");
}

// Another process renewed the session while this one held the old one: refresh tokens rotate,
// so ours is spent, and the session that process stored is the one to go on with.
TEST_F(AuthorizedCall, TakesTheSessionAnotherProcessRenewedInsteadOfRefreshing) {
  sign_in_as("old", "r-old");
  ASSERT_TRUE(commands::keep_session(Session{"theirs", "r-theirs", false}));
  relay.then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"})
      .then("GET", "/api/v1/auth/me", testing::ok(testing::account_json()));
  ASSERT_TRUE(call());
  auto reqs = relay.requests();
  ASSERT_EQ(reqs.size(), 2u) << "no refresh with a spent token";
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer theirs");
  EXPECT_EQ(held()->refresh_token, "r-theirs");
  EXPECT_EQ(stored()->access_token, "theirs");
}

// The store as other processes change it: each look returns the next planted session.
class ChangingSessions final : public SessionStore {
 public:
  explicit ChangingSessions(std::vector<std::optional<Session>> looks) : looks_(std::move(looks)) {}
  Status reserve() override { return {}; }
  Status keep(const Session& s) override {
    kept.push_back(s.access_token);
    return {};
  }
  std::optional<Session> stored() override {
    if (looks_.empty()) return std::nullopt;
    auto s = looks_.front();
    looks_.erase(looks_.begin());
    return s;
  }
  RelayResult<void> one_at_a_time(const std::function<RelayResult<void>()>& renew) override {
    ++turns;
    return renew();
  }
  std::vector<std::string> kept;
  int turns = 0;

 private:
  std::vector<std::optional<Session>> looks_;
};

TEST(Renewal, ARefusedRefreshLooksAtTheStoreAgain) {
  const Session mine{"old", "r-old", false};
  const Session theirs{"theirs", "r-theirs", false};
  struct Case {
    const char* what;
    std::vector<std::optional<Session>> looks;  // before the refresh, after its refusal
    bool ok;
    std::string used;  // the access token of the repeated request, or held after a failure
  } cases[] = {
      {"stored while we refreshed", {mine, theirs}, true, "theirs"},
      {"still ours: the refusal stands", {mine, mine}, false, "old"},
      {"nothing readable stored", {std::nullopt, std::nullopt}, false, "old"},
  };
  for (const auto& c : cases) {
    FakeRelay relay;
    Settings settings = Settings::for_root(relay.root());
    relay.then("GET", "/api/v1/auth/me", {401, R"({"message":"expired"})"})
        .then("POST", "/api/v1/auth/refresh", {401, R"({"message":"spent"})"})
        .then("GET", "/api/v1/auth/me", testing::ok(testing::account_json()));
    ChangingSessions sessions(c.looks);
    auto http = new_http_client();
    Session held = mine;
    auto r = fetch_account(Relay{*http, settings, &sessions}, held);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().message, kSessionExpired) << c.what;
    } else {
      EXPECT_EQ(relay.requests().back().header("authorization"), "Bearer " + c.used);
    }
    EXPECT_EQ(held.access_token, c.used) << c.what;
    EXPECT_EQ(sessions.turns, 1) << c.what;
    EXPECT_TRUE(sessions.kept.empty()) << c.what << ": nothing renewed, nothing stored";
  }
}

// A loopback HTTPS server with a self-signed certificate that counts connections and TLS
// handshakes, and tells full handshakes from resumed ones.
class TlsServer {
 public:
  explicit TlsServer(bool keep_alive = true) {
    cert_ = (dir_.path() / "cert.pem").string();
    auto key = (dir_.path() / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " +
                      cert_ + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1" +
                      " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key.c_str());
    server_->new_task_queue = [this] { return new relay_sim::ConnectionPool(8, accepted_); };
    server_->set_tcp_nodelay(true);
    if (!keep_alive) server_->set_keep_alive_max_count(1);
    SSL_CTX_set_app_data(server_->ssl_context(), this);
    SSL_CTX_set_info_callback(server_->ssl_context(), [](const SSL* ssl, int where, int) {
      if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
      auto* self = static_cast<TlsServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
      ++(SSL_session_reused(ssl) == 1 ? self->resumed_ : self->full_);
    });
    server_->Get("/api/v1/auth/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"email":"a@b.c","balance":1})", "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsServer() {
    testing::end_connections_to(port_);
    server_->stop();
    thread_.join();
  }

  const std::string& cert() const { return cert_; }
  HttpRequest get_me() const {
    return {"GET",
            "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/auth/me",
            {},
            {},
            std::nullopt};
  }
  long connections() const { return accepted_; }
  long full_handshakes() const { return full_; }
  long resumed_handshakes() const { return resumed_; }

 private:
  testing::TempDir dir_;
  std::string cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<long> accepted_{0}, full_{0}, resumed_{0};
};

// Trust is never borrowed: a connection or TLS session made for a client that trusts the
// certificate never serves one that does not.
TEST(Tls, SelfSignedCertificateIsRefusedByDefault) {
  TlsServer server;
  auto r = server.get_me();
  auto refused = relay_call<Account>(*new_http_client(), r, account_decoder());
  auto trusting = new_http_client({server.cert()});
  auto trusted = relay_call<Account>(*trusting, r, account_decoder());
  auto trusted_again = relay_call<Account>(*trusting, r, account_decoder());
  auto refused_after = relay_call<Account>(*new_http_client(), r, account_decoder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNoConnection);
  EXPECT_TRUE(trusted) << "the same server is reachable once its certificate is trusted";
  EXPECT_TRUE(trusted_again);
  ASSERT_FALSE(refused_after) << "a trusting client's connection left nothing trusted behind";
  EXPECT_EQ(refused_after.error().message, kNoConnection);
  EXPECT_EQ(server.resumed_handshakes(), 0);
}

// Each way of getting no reply is told apart, as the check's messages need; a request may wait
// longer than the default for its reply.
TEST(HttpClient, NoReplyFailuresAreToldApart) {
  int gone_port;
  {
    FakeRelay gone;
    gone_port = gone.port();
  }
  // Each reply waits 2.5 s on the server thread before it goes out.
  FakeRelay slow;
  auto late = [](const char* body) {
    ScriptedReply reply(200, body);
    reply.before_reply = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); };
    return reply;
  };
  slow.then("GET", "/slow", late(R"({"n":1})")).then("GET", "/slow-ok", late(R"({"n":2})"));
  TlsServer tls;

  HttpRequest refused{
      "GET", "http://127.0.0.1:" + std::to_string(gone_port) + "/", {}, {}, std::nullopt};
  HttpRequest timed_out{"GET", slow.root() + "/slow", {},
                        {},    std::nullopt,          std::chrono::seconds(1)};
  struct Case {
    const char* what;
    HttpRequest request;
    TransportFailure failure;
  } cases[] = {
      {"nothing listening", refused, TransportFailure::Unreachable},
      {"silent past the limit", timed_out, TransportFailure::TimedOut},
      {"certificate not trusted", tls.get_me(), TransportFailure::Certificate},
  };
  for (const auto& c : cases) {
    auto r = new_http_client()->send(c.request);
    ASSERT_FALSE(r) << c.what << ": status " << r->status;
    EXPECT_EQ(r.error(), c.failure) << c.what;
  }
  HttpRequest patient{"GET",        slow.root() + "/slow-ok", {}, {},
                      std::nullopt, std::chrono::seconds(10)};
  auto answered = new_http_client()->send(patient);
  ASSERT_TRUE(answered) << "a reply within the request's limit arrives";
  EXPECT_EQ(answered->body, R"({"n":2})");
  EXPECT_EQ(answered->content_type, "application/json");
}

// The process keeps one connection cache and TLS session cache: the next command's client
// reuses the kept connection, and where the relay has closed it, resumes the TLS session.
TEST(Tls, LaterClientsReuseTheConnectionOrResumeTheSession) {
  struct Case {
    const char* name;
    bool keep_alive;
    long connections, full, resumed;
  };
  for (const Case& c : {Case{"kept alive", true, 1, 1, 0}, Case{"closed", false, 3, 1, 2}}) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.keep_alive);
    for (int command = 0; command < 3; ++command) {
      EXPECT_TRUE(relay_call<Account>(*new_http_client({server.cert()}), server.get_me(),
                                      account_decoder()));
    }
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(server.full_handshakes(), c.full);
    EXPECT_EQ(server.resumed_handshakes(), c.resumed);
  }
}

// Two commands at once take two connections; the second resumes the first one's TLS session.
TEST(Tls, AClientAtTheSameTimeResumesTheSession) {
  TlsServer server;
  auto first = new_http_client({server.cert()});
  ASSERT_TRUE(relay_call<Account>(*first, server.get_me(), account_decoder()));
  auto second = new_http_client({server.cert()});
  ASSERT_TRUE(relay_call<Account>(*second, server.get_me(), account_decoder()));
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.full_handshakes(), 1);
  EXPECT_EQ(server.resumed_handshakes(), 1);
}

}  // namespace
}  // namespace tarnwick
