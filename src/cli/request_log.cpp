#include "cli/request_log.hpp"

#include <chrono>
#include <sstream>
#include <string>

namespace tarnwick::cli {

namespace {

// "https://relay.example/api/v1/keys" → "/api/v1/keys"; the URL carries no query here.
std::string path_of(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

class LoggedHttpClient : public HttpClient {
 public:
  LoggedHttpClient(std::unique_ptr<HttpClient> inner, std::ostream& log, std::mutex& mutex,
                   bool terminal)
      : inner_(std::move(inner)), log_(log), mutex_(mutex), terminal_(terminal) {}

  Result<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
    auto start = std::chrono::steady_clock::now();
    auto reply = inner_->send(request);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    std::ostringstream line;
    if (terminal_) line << "\r\033[K";
    line << "> " << request.method << ' ' << path_of(request.url) << ' ';
    if (reply) {
      line << reply->status;
    } else {
      line << (reply.error() != TransportFailure::BodyUnreadable ? "无应答" : "响应读取失败");
    }
    line << ' ' << ms << " ms\n";
    std::lock_guard lock(mutex_);
    log_ << line.str() << std::flush;
    return reply;
  }

 private:
  std::unique_ptr<HttpClient> inner_;
  std::ostream& log_;
  std::mutex& mutex_;
  bool terminal_;
};

}  // namespace

std::unique_ptr<HttpClient> logged_http_client(std::unique_ptr<HttpClient> inner, std::ostream& log,
                                               std::mutex& log_mutex, bool terminal) {
  return std::make_unique<LoggedHttpClient>(std::move(inner), log, log_mutex, terminal);
}

}  // namespace tarnwick::cli
