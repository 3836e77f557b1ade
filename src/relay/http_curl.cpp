#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <map>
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

// What every client of the process shares for one set of trusted roots: libcurl's connection,
// TLS session and DNS caches (a share handle) and the CA store, parsed once. Clients that trust
// different roots never share, so a connection verified against one set never serves the other.
class Pool {
 public:
  explicit Pool(const std::string& ca_file) : share_(curl_share_init()) {
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    if (!ca_file.empty()) store_ = load_store(ca_file);
  }

  CURLSH* share() const { return share_; }
  X509_STORE* store() const { return store_; }  // null: libcurl reads the roots itself

  // One pool per CA file for the process; pools are never freed, because easy handles that
  // use them may live until the process ends.
  static Pool& for_ca_file(const std::string& ca_file) {
    static std::mutex mutex;
    static auto* pools = new std::map<std::string, Pool*>;
    std::lock_guard guard(mutex);
    Pool*& pool = (*pools)[ca_file];
    if (!pool) pool = new Pool(ca_file);
    // A CA file that could not be read is tried again by the next client, as libcurl would.
    if (!ca_file.empty() && !pool->store_) pool->store_ = load_store(ca_file);
    return *pool;
  }

 private:
  static X509_STORE* load_store(const std::string& ca_file) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    if (X509_STORE_load_file(store, ca_file.c_str()) != 1) {
      X509_STORE_free(store);
      return nullptr;
    }
    // The flags libcurl puts on a store it builds itself, so verification stays the same.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    return store;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->mutexes_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->mutexes_.at(static_cast<std::size_t>(data)).unlock();
  }

  CURLSH* share_ = nullptr;
  std::atomic<X509_STORE*> store_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Hands the process's parsed CA store to the TLS context libcurl has just made for a connection.
CURLcode use_shared_store(CURL*, void* ssl_ctx, void* store) noexcept {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// The CA file libcurl trusts by default (Debian's system bundle), or empty when it has none.
std::string default_ca_file() {
  static const std::string file = [] {
    std::string found;
    if (CURL* probe = curl_easy_init()) {
      char* path = nullptr;
      curl_easy_getinfo(probe, CURLINFO_CAINFO, &path);
      if (path) found = path;
      curl_easy_cleanup(probe);
    }
    return found;
  }();
  return file;
}

// One easy handle per client, attached to the process's pool: a command's requests, and the
// next command's in the same process, reuse one connection and TLS session and the CA store.
class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {
    ensure_curl_global();
    ca_file_ = options_.extra_ca_file.empty() ? default_ca_file() : options_.extra_ca_file;
    pool_ = &Pool::for_ca_file(ca_file_);
  }

  Result<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
    if (!easy_) {
      easy_.reset(curl_easy_init());
      if (!easy_) return TransportFailure::NoReply;
      // The share survives curl_easy_reset, so it is attached once.
      if (pool_->share()) curl_easy_setopt(easy_.get(), CURLOPT_SHARE, pool_->share());
    }
    CURL* h = easy_.get();
    // Reset drops every option of the last request, so each request below states all of its
    // own; the caches live in the pool's share handle.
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
    if (X509_STORE* store = pool_->store()) {
      // libcurl is given no roots to read; every new connection gets the pool's parsed store.
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_shared_store);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
    } else {
      // No file to parse once: libcurl reads the roots itself, cached with the handle. It caches
      // them only when no CA folder is set beside a CA file, so the folder goes when there is one.
      curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, -1L);
      if (!ca_file_.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      }
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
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
  std::string ca_file_;
  Pool* pool_ = nullptr;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  const std::string empty_;
};

}  // namespace

std::unique_ptr<HttpClient> new_http_client(const HttpClientOptions& options) {
  return std::make_unique<CurlClient>(options);
}

}  // namespace tarnwick
