#include <curl/curl.h>

#include <mutex>

#include "relay/http.hpp"

namespace tarnwick {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { static CurlGlobal global; });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
  std::string body;
  bool head_seen = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  // The status line marks that a reply head arrived, which separates the two transport failures.
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) static_cast<Exchange*>(user)->head_seen = true;
  return size * count;
}

// One easy handle per client, so the requests of one command share its connection, TLS
// session and parsed CA store instead of paying a handshake and a bundle parse each.
class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {
    ensure_curl_global();
  }

  Result<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
    if (!easy_) easy_.reset(curl_easy_init());
    if (!easy_) return TransportFailure::NoReply;
    CURL* h = easy_.get();
    // Reset keeps the connection, session and CA caches but drops every option of the last
    // request, so each request below states all of its own.
    curl_easy_reset(h);
    std::string url = url_with_query(request);
    Exchange exchange;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // libcurl would add "Expect: 100-continue" and an Accept header of its own; the relay gets
    // only the headers the request names.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    list = curl_slist_append(list, "Accept:");
    for (const auto& [name, value] : request.headers) {
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    headers.reset(list);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Same limits as WinHTTP's defaults: connect within 60 s, fail a reply that stalls for 30 s.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    // The parsed CA store stays with the handle for the client's whole life. libcurl caches
    // it only when no CA folder is set beside the CA file; Debian's libcurl sets both, to the
    // same system roots, so the folder is dropped whenever there is a file to trust.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, -1L);
    char* default_ca_file = nullptr;
    curl_easy_getinfo(h, CURLINFO_CAINFO, &default_ca_file);
    if (default_ca_file || !options_.extra_ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    if (!options_.extra_ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
    }
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      const std::string& body = request.body ? *request.body : empty_;
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      return exchange.head_seen ? TransportFailure::BodyUnreadable : TransportFailure::NoReply;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{status, std::move(exchange.body)};
  }

 private:
  HttpClientOptions options_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  const std::string empty_;
};

}  // namespace

std::unique_ptr<HttpClient> new_http_client(const HttpClientOptions& options) {
  return std::make_unique<CurlClient>(options);
}

}  // namespace tarnwick
