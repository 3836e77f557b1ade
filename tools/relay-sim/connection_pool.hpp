#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>

namespace tarnwick::relay_sim {

// What the serving thread knows about the connection it is on.
struct ConnectionTag {
  long id = 0;           // 1, 2, ... in order of acceptance; 0 outside a connection
  long requests = 0;     // requests answered on it so far
  bool tls = false;      // a TLS handshake completed on it
  bool resumed = false;  // ... and resumed an earlier session
};

// A worker pool for httplib::Server that numbers the connections it serves. The server hands
// each accepted connection to the pool as one task that serves it to its end, so the task's
// thread can tell handlers which connection a request came over.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  ConnectionPool(std::size_t threads, std::atomic<long>& accepted)
      : pool_(threads), accepted_(accepted) {}

  void enqueue(std::function<void()> fn) override {
    long id = ++accepted_;
    pool_.enqueue([fn = std::move(fn), id] {
      tag() = ConnectionTag{id};
      fn();
      tag() = ConnectionTag{};
    });
  }
  void shutdown() override { pool_.shutdown(); }

  // The connection the calling server thread is serving.
  static ConnectionTag& tag() {
    static thread_local ConnectionTag current;
    return current;
  }

 private:
  httplib::ThreadPool pool_;
  std::atomic<long>& accepted_;
};

}  // namespace tarnwick::relay_sim
