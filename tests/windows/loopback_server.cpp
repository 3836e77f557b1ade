#include "loopback_server.hpp"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tarnwick::wintest {

namespace {

struct WinsockInit {
  WinsockInit() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  }
  ~WinsockInit() { WSACleanup(); }
};

void ensure_winsock() {
  static WinsockInit init;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

SOCKET bound_listener(std::uint16_t& port) {
  ensure_winsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    throw std::runtime_error("bind failed");
  }
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listener_ = bound_listener(port_);
  if (listen(listener_, 16) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  closesocket(listener_);  // wakes accept() with an error, which ends the loop
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::push(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<ReceivedRequest> LoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  for (int connection = 1;; ++connection) {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    handle(client, connection);
    closesocket(client);
  }
}

ScriptedReply LoopbackServer::next_reply() {
  std::lock_guard lock(mutex_);
  if (replies_.empty()) {
    return {"HTTP/1.1 599 Unscripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
  }
  ScriptedReply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

void LoopbackServer::handle(SOCKET client, int connection) {
  {
    std::lock_guard lock(mutex_);
    if (!replies_.empty() && replies_.front().close_at_once) {
      replies_.pop_front();
      return;
    }
  }
  // A client that keeps its connection open must not stall the next test for long.
  DWORD timeout_ms = 5000;
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);

  std::string data;
  char buffer[4096];
  for (;;) {
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, n);
    }
    ReceivedRequest request{data.substr(0, head_end), {}, connection};
    data.erase(0, head_end + 4);
    std::string length = header_value(request.head, "Content-Length");
    std::size_t want = length.empty() ? 0 : std::stoul(length);
    while (data.size() < want) {
      int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, n);
    }
    request.body = data.substr(0, want);
    data.erase(0, want);
    ScriptedReply reply = next_reply();
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (reply.close_at_once) return;
    if (reply.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    std::string_view out = reply.bytes;
    while (!out.empty()) {
      int n =
          send(client, out.data(), static_cast<int>(std::min<std::size_t>(out.size(), 65536)), 0);
      if (n <= 0) break;
      out.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!reply.keep_open) break;
  }
  shutdown(client, SD_SEND);
  // Drain until the peer closes, so the reply is not cut off by a reset.
  while (recv(client, buffer, sizeof buffer, 0) > 0) {
  }
}

RefusingPort::RefusingPort() : socket_(bound_listener(port_)) {}

RefusingPort::~RefusingPort() {
  closesocket(socket_);
}

std::string header_value(const std::string& head, const std::string& name) {
  std::string wanted = lower(name) + ":";
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    if (lower(line).rfind(wanted, 0) == 0) {
      std::string value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
    pos = end + 2;
  }
  return {};
}

bool has_header(const std::string& head, const std::string& name) {
  std::string wanted = "\r\n" + lower(name) + ":";
  return lower(head).find(wanted) != std::string::npos;
}

}  // namespace tarnwick::wintest
