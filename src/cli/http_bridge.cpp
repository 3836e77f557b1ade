#include "cli/http_bridge.hpp"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "app/open_url.hpp"
#include "base/text.hpp"
#include "bridge/assets.hpp"
#include "bridge/embedded.hpp"
#include "platform/env.hpp"

namespace tarnwick {

namespace {

// Below the token: the page refers to both relative to itself.
constexpr std::string_view kInvokePath = "/__tarnwick/invoke";
constexpr std::string_view kBridgePath = "/__tarnwick/bridge.js";
constexpr const char* kJson = "application/json";

void send_answer(httplib::Response& response, int status, const Answer& answer) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(answer_json(answer), kJson);
}

void refuse(httplib::Response& response, int status, std::string message) {
  send_answer(response, status, Answer{false, nullptr, std::move(message)});
}

std::string with_bridge(std::string html) {
  // The bridge must exist before the page's module script runs: first thing in <head>.
  const std::string tag = "<script src=\"" + std::string(kBridgePath.substr(1)) + "\"></script>";
  auto pos = html.find("<head>");
  if (pos == std::string::npos) return tag + html;
  html.insert(pos + 6, tag);
  return html;
}

// 128 random bits as hex: not to be guessed by another local user in the bridge's lifetime.
std::string random_token() {
  std::random_device random;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) token += kHex[word & 0xf];
  }
  return token;
}

// Compares without stopping at the first difference, so timing does not tell the token's prefix.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  std::string text(address);
  if (text.starts_with("::ffff:")) text.erase(0, 7);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Result<int> parse_loopback_endpoint(std::string_view text) {
  auto colon = text.rfind(':');
  const Failure wrong =
      fail("--http takes 127.0.0.1:PORT (loopback only; PORT 0 picks a free one)");
  if (colon == std::string_view::npos) return wrong;
  std::string_view host = text.substr(0, colon);
  std::string_view digits = text.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") return wrong;
  auto port = parse_decimal(digits, 0, 65535);
  if (!port) return wrong;
  return static_cast<int>(*port);
}

HttpBridge::HttpBridge(Dispatcher& dispatcher, const Settings& settings, bool open_browser)
    : dispatcher_(dispatcher), settings_(settings), base_("/" + random_token() + "/") {
  if (open_browser) {
    opener_ = [this](const std::string& url) { return open_url(settings_, url); };
  } else {
    opener_ = [this](const std::string& url) -> Status {
      // Same allowlist as the window; open_url refuses before it opens anything.
      if (!url_allowed(settings_, url)) return open_url(settings_, url);
      return {};
    };
  }
  bridge_script_ = bridge_script(settings_.service_root, transport_http_js);
  // Calls that wait (for the session lock, for the relay) each hold a worker; keep plenty.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
}

Result<int> HttpBridge::bind(int port) {
  if (port == 0) {
    port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("cannot listen on 127.0.0.1 (no free port)");
  } else if (!server_.bind_to_port("127.0.0.1", port)) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = port;
  return port;
}

bool HttpBridge::serve() {
  return server_.listen_after_bind();
}

void HttpBridge::stop() {
  server_.stop();
}

bool HttpBridge::host_allowed(const httplib::Request& request) const {
  // A page elsewhere could reach this port through DNS rebinding; only our own names pass.
  std::string host = request.get_header_value("Host");
  std::string port = ":" + std::to_string(port_.load());
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

std::optional<std::string> HttpBridge::inner_path(const std::string& path) const {
  std::string_view token(base_);
  token.remove_suffix(1);  // "/TOKEN"
  if (path.size() < token.size() ||
      !same_secret(std::string_view(path).substr(0, token.size()), token)) {
    return std::nullopt;
  }
  std::string rest = path.substr(token.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

void HttpBridge::handle(const httplib::Request& request, httplib::Response& response) {
  try {
    if (!is_loopback_address(request.remote_addr)) {
      refuse(response, 403, "只接受本机连接。");
      return;
    }
    if (!host_allowed(request)) {
      refuse(response, 403, "Host 不被接受。");
      return;
    }
    std::optional<std::string> path = inner_path(request.path);
    if (!path) {
      refuse(response, 404, "地址不对：请使用 tarnwick-cli 打印的完整地址。");
      return;
    }
    if (path->empty()) {
      // The page's relative addresses need the folder form.
      response.status = 308;
      response.set_header("Location", base_);
      return;
    }
    if (*path == kInvokePath) {
      if (request.method != "POST") {
        refuse(response, 405, "请用 POST 调用。");
        return;
      }
      serve_invoke(request, response);
      return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      refuse(response, 405, "只支持 GET。");
      return;
    }
    serve_file(*path, response);
  } catch (...) {
    refuse(response, 500, "请求处理异常。");
  }
}

void HttpBridge::serve_invoke(const httplib::Request& request, httplib::Response& response) {
  // A JSON body makes a browser ask first (CORS preflight, never granted here), so another
  // origin's page cannot send calls; an Origin header, when sent, must be our own.
  std::string type = request.get_header_value("Content-Type");
  if (!type.starts_with(kJson)) {
    refuse(response, 415, "调用必须是 application/json。");
    return;
  }
  if (request.has_header("Origin")) {
    std::string origin = request.get_header_value("Origin");
    std::string port = ":" + std::to_string(port_.load());
    if (origin != "http://127.0.0.1" + port && origin != "http://localhost" + port) {
      refuse(response, 403, "不接受其他来源的调用。");
      return;
    }
  }
  auto call = parse_call(request.body);
  if (!call) {
    refuse(response, 400, call.error().message);
    return;
  }
  // Answered once, from whichever thread finishes the call; this worker waits for it.
  auto answered = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = answered->get_future();
  route_page_call(dispatcher_, opener_, std::move(*call),
                  [answered](Answer a) { answered->set_value(std::move(a)); });
  send_answer(response, 200, answer.get());
}

void HttpBridge::serve_file(const std::string& path, httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
  if (path == kBridgePath) {
    response.set_content(bridge_script_, "text/javascript; charset=utf-8");
    return;
  }
  const EmbeddedAsset* asset = find_asset(path);
  if (!asset) {
    response.status = 404;
    response.set_content("not found", "text/plain; charset=utf-8");
    return;
  }
  auto bytes = inflate_asset(*asset);
  if (!bytes) {
    response.status = 500;
    response.set_content(bytes.error().message, "text/plain; charset=utf-8");
    return;
  }
  std::string type(mime_type_for(asset->path));
  if (is_text_type(type)) type += "; charset=utf-8";
  if (asset->path == "index.html") {
    response.set_content(with_bridge(std::move(*bytes)), type.c_str());
  } else {
    response.set_content(std::move(*bytes), type.c_str());
  }
}

int run_http_bridge(Dispatcher& dispatcher, TaskRunner& runner, const Settings& settings,
                    std::string_view endpoint, std::ostream& out, std::ostream& err) {
  auto port = parse_loopback_endpoint(endpoint);
  if (!port) {
    err << "tarnwick-cli: " << port.error().message << "\n";
    return 2;
  }
  // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  bool open_browser = platform::get_env("TARNWICK_HTTP_BRIDGE_NO_BROWSER").value_or("").empty();
  HttpBridge bridge(dispatcher, settings, open_browser);
  auto bound = bridge.bind(*port);
  if (!bound) {
    err << "tarnwick-cli: " << bound.error().message << "\n";
    return 1;
  }
  std::atomic<bool> served{true};
  std::atomic<bool> ended{false};
  std::thread server([&] {
    served = bridge.serve();
    ended = true;
    kill(getpid(), SIGTERM);  // wakes the sigwait below when the server ends by itself
  });
  // A stop before the accept loop runs would be lost, so "listening" waits for it.
  while (!bridge.running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  out << "listening on http://127.0.0.1:" << *bound << bridge.base_path() << std::endl;
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  bridge.stop();
  server.join();
  runner.wait_idle();
  if (!served) {
    err << "tarnwick-cli: the HTTP bridge stopped unexpectedly\n";
    return 1;
  }
  return 0;
}

}  // namespace tarnwick
