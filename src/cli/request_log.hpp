#pragma once

#include <memory>
#include <mutex>
#include <ostream>

#include "relay/http.hpp"

namespace tarnwick::cli {

// --verbose: wraps an HTTP client and writes one line per request to the stream: method, path,
// status and time taken. Never a header, query, body or host, so no token or secret. On a
// terminal each line first clears the progress line it may interrupt.
std::unique_ptr<HttpClient> logged_http_client(std::unique_ptr<HttpClient> inner, std::ostream& log,
                                               std::mutex& log_mutex, bool terminal);

}  // namespace tarnwick::cli
