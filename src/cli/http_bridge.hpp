#pragma once

#include <httplib.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/dispatch.hpp"
#include "base/result.hpp"
#include "base/settings.hpp"
#include "base/tasks.hpp"
#include "bridge/calls.hpp"

namespace tarnwick {

// Dev builds: serves the embedded page on loopback with a bridge script of its own, and answers
// the page's calls (POST /TOKEN/__tarnwick/invoke {cmd, args} → {ok, value | error}) through the
// same dispatcher as the window, so the page runs in any browser against the real core.
// Everything lives under a random token in the path, known only to whoever started the bridge:
// other local users reach nothing (the calls hand out the saved password).
class HttpBridge {
 public:
  // open_browser false: an allowed open_url is answered ok without starting a browser.
  HttpBridge(Dispatcher& dispatcher, const Settings& settings, bool open_browser);
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and returns the port bound.
  Result<int> bind(int port);
  // Serves until stop(); false when the server could not run.
  bool serve();
  // True once serve() accepts connections; stop() before that would be lost.
  bool running() const { return server_.is_running(); }
  void stop();

  // One request's answer; the server calls it for every request.
  void handle(const httplib::Request& request, httplib::Response& response);

  // The page's own path, "/TOKEN/": what the address printed for the user ends with.
  const std::string& base_path() const { return base_; }

 private:
  void serve_invoke(const httplib::Request& request, httplib::Response& response);
  void serve_file(const std::string& path, httplib::Response& response);
  bool host_allowed(const httplib::Request& request) const;
  // The request path below base_path() ("/index.html"), or nullopt when it is not below it.
  std::optional<std::string> inner_path(const std::string& path) const;

  Dispatcher& dispatcher_;
  const Settings& settings_;
  UrlOpener opener_;
  std::string base_;
  std::string bridge_script_;
  std::atomic<int> port_{0};
  httplib::Server server_;
};

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses.
bool is_loopback_address(std::string_view address);

// "127.0.0.1:PORT" or "localhost:PORT" (PORT 0 to 65535) → the port; anything else fails.
Result<int> parse_loopback_endpoint(std::string_view text);

// tarnwick-cli --http: binds, prints "listening on http://127.0.0.1:PORT/TOKEN/" (flushed), serves
// until SIGINT or SIGTERM, then waits for the calls in flight. Returns the exit code.
int run_http_bridge(Dispatcher& dispatcher, TaskRunner& runner, const Settings& settings,
                    std::string_view endpoint, std::ostream& out, std::ostream& err);

}  // namespace tarnwick
