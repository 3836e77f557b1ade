#pragma once

#include <chrono>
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
  // How long the reply may keep silent before the request fails as timed out; none: the
  // default (a reply that stalls for 30 s).
  std::optional<std::chrono::seconds> idle_limit = std::nullopt;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string content_type = "";  // the Content-Type header as sent, "" when there was none
};

// Why no usable reply came. All but BodyUnreadable mean that no reply head arrived.
enum class TransportFailure {
  NoReply,         // nothing sent or no reply head, for another reason (redirect, bad URL...)
  Unreachable,     // the name did not resolve, or the connection was refused or cut
  TimedOut,        // connecting or waiting for the reply took longer than the limit
  Certificate,     // the TLS handshake failed or the certificate could not be verified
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
