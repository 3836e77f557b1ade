#include "support/fake_relay.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <string>

#include "connection_pool.hpp"

namespace tarnwick::testing {

std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string envelope(const json& data, int code, const std::string& message) {
  ordered_json e;
  e["code"] = code;
  e["message"] = message;
  e["data"] = data;
  return e.dump();
}

ScriptedReply ok(const json& data) {
  return ScriptedReply(200, envelope(data));
}

FakeRelay::FakeRelay() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    std::string target = req.target;
    auto q = target.find('?');
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(lower, value);
    }
    r.body = req.body;
    r.connection = relay_sim::ConnectionPool::tag().id;
    ScriptedReply reply = next_reply(r);
    if (reply.before_reply) reply.before_reply();
    res.status = reply.status;
    if (reply.cut_body) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size() + 100, "application/json",
                               [body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
    } else {
      res.set_content(reply.body, "application/json");
    }
  };
  server_->new_task_queue = [this] { return new relay_sim::ConnectionPool(16, accepted_); };
  // Accepted sockets inherit TCP_NODELAY, so a reused connection does not wait on Nagle; a
  // connection serves any number of requests, as a real relay's does.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void end_connections_to(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 && listening) {
      continue;
    }
    shutdown(fd, SHUT_RDWR);
  }
}

FakeRelay::~FakeRelay() {
  end_connections_to(port_);
  server_->stop();
  thread_.join();
}

FakeRelay& FakeRelay::then(const std::string& method, const std::string& path,
                           ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queued_[method + " " + path].push_back(std::move(reply));
  return *this;
}

FakeRelay& FakeRelay::always(const std::string& method, const std::string& path,
                             ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  standing_[method + " " + path] = std::move(reply);
  return *this;
}

ScriptedReply FakeRelay::next_reply(const RecordedRequest& r) {
  std::lock_guard lock(mutex_);
  log_.push_back(r);
  std::string key = r.method + " " + r.path;
  auto q = queued_.find(key);
  if (q != queued_.end() && !q->second.empty()) {
    ScriptedReply reply = std::move(q->second.front());
    q->second.pop_front();
    return reply;
  }
  auto s = standing_.find(key);
  if (s != standing_.end()) return s->second;
  return ScriptedReply(599, R"({"message":"unscripted"})");
}

std::vector<RecordedRequest> FakeRelay::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> FakeRelay::paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : log_) out.push_back(r.method + " " + r.path);
  return out;
}

}  // namespace tarnwick::testing
