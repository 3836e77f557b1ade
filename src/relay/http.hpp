#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tarnwick {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;                                      // "GET" or "POST"
  std::string url;                                         // without query
  std::vector<std::pair<std::string, std::string>> query;  // sent in this order
  HeaderList headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

enum class TransportFailure {
  NoReply,         // nothing sent, or no reply head arrived (DNS, connect, TLS, redirect...)
  BodyUnreadable,  // the head arrived but the body could not be read whole
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse, TransportFailure> send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  // Tests only: a CA file that replaces the system's CA bundle (libcurl's CURLOPT_CAINFO), so
  // only the certificates in it are trusted.
  std::string extra_ca_file;
};

// libcurl on Linux, WinHTTP on Windows: TLS verified, redirects never followed. Each command
// makes its own client; kept-alive connections, TLS sessions and the parsed CA store belong to
// the process, so a later command's client reuses what an earlier one opened.
std::unique_ptr<HttpClient> new_http_client(const HttpClientOptions& options = {});

// The URL with its query appended, values percent-encoded.
std::string url_with_query(const HttpRequest& request);

}  // namespace tarnwick
