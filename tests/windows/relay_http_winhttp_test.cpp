/*
 * Sends requests through new_http_client() to a scripted server on loopback and checks both ends:
 * what the client returns and what the server received. Replies are queued with push() before the
 * request that takes them, and they are used in order. A result holds either a reply, whatever its
 * HTTP status, or a TransportFailure that says how far the exchange got. The failure tests at the
 * end tell these kinds apart one by one.
 */
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "relay/http.hpp"

namespace tarnwick {
namespace {

using wintest::has_header;
using wintest::header_value;
using wintest::LoopbackServer;
using wintest::ScriptedReply;

// Builds a complete raw reply that closes its connection. Content-Length counts the body's bytes,
// so "{}" gives 2. The blank line follows extra_headers directly, so each extra header must bring
// its own "\r\n".
std::string reply(const std::string& status, const std::string& body,
                  const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

TEST(WinHttpClient, GetSendsTheQueryAndOnlyTheNamedHeaders) {
  LoopbackServer server;
  server.push({reply("200 OK", "{\"code\":0,\"data\":[]}")});
  auto client = new_http_client();
  HttpRequest request{"GET",
                      server.url("/api/v1/keys"),
                      {{"group_id", "7"}, {"q", "a b&c"}},
                      {{"Authorization", "Bearer tok.en-1"}},
                      std::nullopt};
  auto result = client->send(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "{\"code\":0,\"data\":[]}");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& head = seen[0].head;
  // The space becomes %20 and the ampersand inside the value %26, so "a b&c" stays one value; only
  // the bare & separates parameters.
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /api/v1/keys?group_id=7&q=a%20b%26c HTTP/1.1");
  EXPECT_EQ(header_value(head, "Authorization"), "Bearer tok.en-1");
  // The port belongs in Host because it is not the default port of http.
  EXPECT_EQ(header_value(head, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(has_header(head, "Accept"));
  EXPECT_FALSE(has_header(head, "User-Agent"));
  EXPECT_FALSE(has_header(head, "Content-Type"));
}

TEST(WinHttpClient, PostSendsTheBodyByteForByte) {
  LoopbackServer server;
  server.push({reply("201 Created", "{}")});
  auto client = new_http_client();
  // Mixes a non-ASCII character with escaped quotes, so that any re-encoding on the way would
  // show.
  std::string body = "{\"email\":\"李@example.com\",\"password\":\"p \\\"w\\\"\"}";
  HttpRequest request{
      "POST", server.url("/api/v1/auth/login"), {}, {{"Content-Type", "application/json"}}, body};
  auto result = client->send(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 201);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")), "POST /api/v1/auth/login HTTP/1.1");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(header_value(seen[0].head, "Content-Type"), "application/json");
  // The length counts bytes, not characters: 李 takes three bytes in UTF-8, so a character count
  // would cut the body short.
  EXPECT_EQ(header_value(seen[0].head, "Content-Length"), std::to_string(body.size()));
}

TEST(WinHttpClient, NonSuccessStatusesAreOrdinaryReplies) {
  for (const char* status : {"401 Unauthorized", "404 Not Found", "500 Internal Server Error"}) {
    LoopbackServer server;
    server.push({reply(status, "<html>no</html>")});
    auto result = new_http_client()->send({"GET", server.url("/x"), {}, {}, std::nullopt});
    ASSERT_TRUE(result) << status;
    // std::stol stops at the space, so "404 Not Found" gives 404.
    EXPECT_EQ(result->status, std::stol(status)) << status;
    EXPECT_EQ(result->body, "<html>no</html>");
  }
}

TEST(WinHttpClient, RedirectsAreNeverFollowed) {
  LoopbackServer server;
  // The target is this same server and a second reply is waiting, so a followed redirect would
  // succeed and show up as status 200 and a second request.
  server.push({reply("302 Found", "", "Location: " + server.url("/elsewhere") + "\r\n")});
  server.push({reply("200 OK", "followed")});
  auto result = new_http_client()->send({"GET",
                                         server.url("/api/v1/auth/me"),
                                         {},
                                         {{"Authorization", "Bearer secret"}},
                                         std::nullopt});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(WinHttpClient, ReadsLargeAndChunkedBodiesWhole) {
  LoopbackServer server;
  // 3145745 bytes, too many for one read; the odd 17 keep the length from being a multiple of the
  // usual buffer sizes.
  std::string big(3 * 1024 * 1024 + 17, 'b');
  server.push({reply("200 OK", big)});
  // Chunks of 5 and 6 bytes, then the closing chunk of 0. The size lines must not reach the body,
  // which reads "hello world".
  server.push(
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"});
  auto client = new_http_client();  // one client serves several requests of a command
  auto first = client->send({"GET", server.url("/big"), {}, {}, std::nullopt});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body.size(), big.size());
  EXPECT_EQ(first->body, big);
  auto second = client->send({"GET", server.url("/chunked"), {}, {}, std::nullopt});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "hello world");
}

TEST(WinHttpClient, OneConnectionServesTheProcessRequests) {
  LoopbackServer server;
  // Without "Connection: close" an HTTP/1.1 connection stays open, so the client can find the end
  // of the body only by Content-Length.
  auto keep = [](const std::string& body) {
    return ScriptedReply{
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        false, true};
  };
  server.push(keep("{\"n\":1}"));
  server.push(keep("{\"n\":2}"));
  server.push(keep("{\"n\":3}"));
  server.push(keep("{\"n\":4}"));
  {
    // The block destroys this client before the next one is made, so the reuse checked below
    // cannot depend on the client object.
    auto client = new_http_client();
    ASSERT_TRUE(client->send({"POST", server.url("/a"), {}, {}, std::string("{}")}));
    ASSERT_TRUE(client->send({"GET", server.url("/b"), {}, {}, std::nullopt}));
    auto third = client->send({"GET", server.url("/c"), {}, {}, std::nullopt});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->body, "{\"n\":3}");
  }
  // the next command's client takes the same connection from the process's session
  auto next = new_http_client()->send({"GET", server.url("/d"), {}, {}, std::nullopt});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "{\"n\":4}");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  // All four requests, from two clients, must arrive on the first connection.
  for (const auto& r : seen) EXPECT_EQ(r.connection, 1) << r.head;
  EXPECT_EQ(seen[1].head.substr(0, seen[1].head.find("\r\n")), "GET /b HTTP/1.1");
  // The GET follows a POST on the same connection and must not carry any of its "{}".
  EXPECT_EQ(seen[1].body, "");
}

// Each transport failure on its own, so a failure names its case.
TEST(WinHttpClient, NothingListeningIsUnreachable) {
  wintest::RefusingPort refusing;
  auto r = new_http_client()->send(
      {"GET", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/", {}, {}, std::nullopt});
  // The message is evaluated only when the assertion fails, that is when r holds a reply, so
  // reading r->status is valid there. The other failure tests rely on the same.
  ASSERT_FALSE(r) << "status " << r->status;
  EXPECT_EQ(r.error(), TransportFailure::Unreachable);
}

TEST(WinHttpClient, ConnectionClosedWithoutReplyIsNoReply) {
  LoopbackServer server;
  // The connection is accepted and then closed without a byte, which sets this case apart from
  // Unreachable, where no connection comes about.
  server.push({"", true});
  server.push({"", true});  // WinHTTP may try a dropped request once more on a new connection
  auto r = new_http_client()->send({"GET", server.url("/"), {}, {}, std::nullopt});
  ASSERT_FALSE(r) << "status " << r->status;
  EXPECT_EQ(r.error(), TransportFailure::NoReply);
}

// The request's own limit replaces the 30 s wait for the reply: silence past it is a time-out,
// a reply within it arrives.
TEST(WinHttpClient, SilenceBeyondTheIdleLimitTimesOut) {
  LoopbackServer server;
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nok";
  // The server stays silent for 3000 ms, well past the request's limit of 1 s.
  server.push({ok, false, false, 3000});
  HttpRequest request{"GET", server.url("/"), {}, {}, std::nullopt, std::chrono::seconds(1)};
  auto r = new_http_client()->send(request);
  ASSERT_FALSE(r) << "status " << r->status;
  EXPECT_EQ(r.error(), TransportFailure::TimedOut);

  // 1500 ms would exceed the earlier limit of 1 s, so a reply here also shows that the new limit
  // of 10 s is in force.
  server.push({ok, false, false, 1500});
  request.idle_limit = std::chrono::seconds(10);
  auto slow = new_http_client()->send(request);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->body, "ok");
  EXPECT_EQ(slow->content_type, "text/event-stream");
}

TEST(WinHttpClient, BodyCutShortIsBodyUnreadable) {
  LoopbackServer server;
  // Promises 100 bytes, sends 10 and closes. The 200 has already arrived by then, yet the result
  // must be a failure and not a shortened body.
  server.push({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"partial\""});
  auto r = new_http_client()->send({"GET", server.url("/"), {}, {}, std::nullopt});
  ASSERT_FALSE(r) << "status " << r->status;
  EXPECT_EQ(r.error(), TransportFailure::BodyUnreadable);
}

TEST(WinHttpClient, UnusableAddressesAreNoReply) {
  auto client = new_http_client();
  // In turn a scheme other than http, no scheme at all, an empty string and a missing host. They
  // give the same failure as a connection that closes without a reply.
  for (const char* url : {"ftp://127.0.0.1/x", "not a url", "", "http:///path"}) {
    auto r = client->send({"GET", url, {}, {}, std::nullopt});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), TransportFailure::NoReply) << url;
  }
}

}  // namespace
}  // namespace tarnwick
