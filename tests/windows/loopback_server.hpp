#pragma once

#include <winsock2.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A minimal HTTP responder on 127.0.0.1 for the WinHTTP tests: it records each request as
// received and answers with the next scripted raw reply, then closes the connection unless the
// reply keeps it open for the next request.
namespace tarnwick::wintest {

struct ScriptedReply {
  std::string bytes;           // sent as they stand: status line, headers, body
  bool close_at_once = false;  // close without reading or answering
  bool keep_open = false;      // serve the connection's next request too
  int delay_ms = 0;            // silence before the reply goes out
};

struct ReceivedRequest {
  std::string head;  // request line and headers, CRLF-separated, without the blank line
  std::string body;
  int connection = 0;  // which accepted connection carried it: 1, 2, ...
};

class LoopbackServer {
 public:
  LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  void push(ScriptedReply reply);
  std::vector<ReceivedRequest> requests();

 private:
  void serve();
  ScriptedReply next_reply();
  void handle(SOCKET client, int connection);

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections: bound while the object lives, so no other
// program can take it, but never listening.
class RefusingPort {
 public:
  RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort();
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// The value of a header in a recorded head, matched without regard to case; empty when absent.
bool has_header(const std::string& head, const std::string& name);
std::string header_value(const std::string& head, const std::string& name);

}  // namespace tarnwick::wintest
