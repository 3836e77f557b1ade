#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace httplib {
class Server;
}

namespace tarnwick::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;                                // raw, as sent: "page=1&page_size=100"
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  long connection = 0;  // which accepted connection carried it: 1, 2, ...

  std::string header(const std::string& lower_name) const;
  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

struct ScriptedReply {
  ScriptedReply() = default;
  ScriptedReply(int status_code, std::string reply_body, bool cut = false)
      : status(status_code), body(std::move(reply_body)), cut_body(cut) {}

  int status = 200;
  std::string body;
  bool cut_body = false;  // send the head, then drop the connection part-way through the body
  std::function<void()> before_reply;  // runs on the server thread before the reply goes out
};

// The HTTP facility keeps idle connections for the process's later commands; each would hold a
// loopback server's worker until its keep-alive timeout. This shuts the server's side of every
// connection on the port down, so the server stops at once; clients see a closed connection.
void end_connections_to(int port);

// The relay's reply envelope around a payload.
std::string envelope(const json& data, int code = 0, const std::string& message = "ok");
ScriptedReply ok(const json& data);

// A relay on 127.0.0.1 that answers from a script and records every request it receives.
// Replies queued for a method and path are used once each, in order; a path with no queued
// reply answers with its standing reply, or 599 "unscripted".
class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  FakeRelay& then(const std::string& method, const std::string& path, ScriptedReply reply);
  FakeRelay& always(const std::string& method, const std::string& path, ScriptedReply reply);

  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> paths() const;         // "GET /api/v1/auth/me", in arrival order
  long connections() const { return accepted_; }  // accepted so far

 private:
  ScriptedReply next_reply(const RecordedRequest& r);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<long> accepted_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedReply>> queued_;
  std::map<std::string, ScriptedReply> standing_;
  std::vector<RecordedRequest> log_;
};

}  // namespace tarnwick::testing
