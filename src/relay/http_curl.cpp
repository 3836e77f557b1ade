#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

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

// The one place a CURLcode becomes a transport failure.
TransportFailure failure_of(CURLcode rc, bool head_seen) {
  if (head_seen) return TransportFailure::BodyUnreadable;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return TransportFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportFailure::Certificate;
    default:
      return TransportFailure::NoReply;
  }
}

// What every client of the process shares for one set of trusted roots: the easy handles of
// earlier clients, each with its connection kept alive; libcurl's TLS session and DNS caches (a
// share handle); and the CA store, parsed once. libcurl does not support one connection cache
// for handles on several threads at once, so connections are reused by handing a whole idle
// handle to the next client instead. Clients that trust different roots never share, so a
// connection or session verified against one set never serves the other.
class Pool {
 public:
  explicit Pool(const std::string& ca_file) : share_(curl_share_init()) {
    if (share_) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    if (!ca_file.empty()) store_ = load_store(ca_file);
  }

  X509_STORE* store() const { return store_; }  // null: libcurl reads the roots itself

  // The most recently returned idle handle, whose connection is the likeliest to be alive, or
  // a new one attached to the share.
  CURL* take() {
    {
      std::lock_guard guard(idle_mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h && share_) curl_easy_setopt(h, CURLOPT_SHARE, share_);
    return h;
  }

  // A few idle handles are kept, enough for the commands a window runs at once. The reset
  // drops the last request's pointers into memory its client is about to free.
  void give_back(CURL* h) {
    constexpr std::size_t kKeptIdle = 4;
    curl_easy_reset(h);
    {
      std::lock_guard guard(idle_mutex_);
      if (idle_.size() < kKeptIdle) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  // One pool per CA file for the process; pools are never freed, because clients that use
  // them may live until the process ends.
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
  std::mutex idle_mutex_;
  std::vector<CURL*> idle_;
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

// One easy handle per client, taken from the process's pool and given back at the end: a
// command's requests, and the next command's in the same process, reuse one connection, and a
// new connection resumes the TLS session and uses the parsed CA store.
class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(std::move(options)) {
    ensure_curl_global();
    ca_file_ = options_.extra_ca_file.empty() ? default_ca_file() : options_.extra_ca_file;
    pool_ = &Pool::for_ca_file(ca_file_);
  }
  ~CurlClient() override {
    if (easy_) pool_->give_back(easy_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Result<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
    if (!easy_) easy_ = pool_->take();
    if (!easy_) return TransportFailure::NoReply;
    CURL* h = easy_;
    // Reset drops every option of the last request (a handle may come from another client), so
    // each request below states all of its own; it keeps the connection and the share.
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
    // Same limits as WinHTTP's defaults: connect within 60 s, fail a reply that stalls for 30 s
    // (or for as long as the request allows).
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.idle_limit ? request.idle_limit->count() : 30));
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
    // A proxy's answer to CONNECT is no reply of the relay: a refused or broken tunnel is no
    // connection, not an unreadable reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      const std::string& body = request.body ? *request.body : empty_;
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return failure_of(rc, exchange.head_seen);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    return HttpResponse{status, std::move(exchange.body), type ? type : ""};
  }

 private:
  HttpClientOptions options_;
  std::string ca_file_;
  Pool* pool_ = nullptr;
  CURL* easy_ = nullptr;
  const std::string empty_;
};

}  // namespace

std::unique_ptr<HttpClient> new_http_client(const HttpClientOptions& options) {
  return std::make_unique<CurlClient>(options);
}

}  // namespace tarnwick
