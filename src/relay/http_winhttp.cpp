#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <limits>
#include <mutex>
#include <utility>

#include "platform/utf16_win.hpp"
#include "relay/http.hpp"

// HttpClientOptions::extra_ca_file is not used here: WinHTTP trusts the Windows certificate
// store only, and the tests that need another root run against libcurl.
namespace tarnwick {

namespace {

class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET h) : h_(h) {}
  Internet(Internet&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h_) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  HINTERNET release() { return std::exchange(h_, nullptr); }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_ = nullptr;
};

Internet open_session_handle() {
  // Windows 8.1 and later pick the proxy as the system does (auto-detection, PAC); older
  // systems and WinHTTP versions without it fall back to the configured default.
  Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session = Internet(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return session;
}

// One session for the process: WinHTTP pools connections and TLS sessions per session, so a
// later command's client reuses what an earlier one opened. Never closed, because clients may
// live until the process ends; a failed open is tried again by the next client.
HINTERNET process_session() {
  static std::mutex mutex;
  static HINTERNET session = nullptr;
  std::lock_guard guard(mutex);
  if (!session) {
    Internet opened = open_session_handle();
    if (opened) session = opened.release();
  }
  return session;
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
};

std::optional<Target> crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return std::nullopt;
  }
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  if (parts.lpszUrlPath) t.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) t.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path_and_query.empty()) t.path_and_query = L"/";
  if (t.host.empty()) return std::nullopt;
  return t;
}

// The one place a WinHTTP error (GetLastError after a failed call) becomes a transport failure.
// Some WinHTTP versions (Wine's among them) pass the socket's own error on.
TransportFailure failure_of(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return TransportFailure::Unreachable;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return TransportFailure::TimedOut;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return TransportFailure::Certificate;
    default:
      return TransportFailure::NoReply;
  }
}

// The Content-Type header as sent, "" when there is none.
std::string query_content_type(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX,
                           text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  text.resize(size / sizeof(wchar_t));
  return platform::utf16_to_utf8(text).value_or("");
}

std::optional<DWORD> query_number(HINTERNET request, DWORD what) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &value, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

// One connection handle per client on the process's session: the socket stays alive between
// requests to the same host, within a command and across commands.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient() : session_(process_session()) {}

  Result<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
    if (!session_) return TransportFailure::NoReply;
    auto url = platform::utf8_to_utf16(url_with_query(request));
    auto method = platform::utf8_to_utf16(request.method);
    if (!url || !method) return TransportFailure::NoReply;
    auto target = crack(*url);
    if (!target) return TransportFailure::NoReply;

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
      auto line = platform::utf8_to_utf16(name + ": " + value + "\r\n");
      if (!line) return TransportFailure::NoReply;
      headers += *line;
    }
    const std::string& body = request.body ? *request.body : empty_;
    if (body.size() > std::numeric_limits<DWORD>::max()) return TransportFailure::NoReply;

    HINTERNET connection = connect(*target);
    if (!connection) return TransportFailure::NoReply;
    // No Accept types: the relay gets only the headers the request names.
    Internet handle(WinHttpOpenRequest(connection, method->c_str(), target->path_and_query.c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       target->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return TransportFailure::NoReply;
    // A redirect would carry the bearer token to another origin; a 3xx is an ordinary reply.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
      return TransportFailure::NoReply;
    }
    // The defaults but for the wait for the reply (its head, then each part of its body), which
    // the request may lengthen.
    if (request.idle_limit) {
      DWORD wait = static_cast<DWORD>(request.idle_limit->count() * 1000);
      if (!WinHttpSetTimeouts(handle.get(), 0, 60000, 30000, static_cast<int>(wait)) ||
          !WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait,
                            sizeof wait)) {
        return TransportFailure::NoReply;
      }
    }
    auto size = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(
            handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L),
            size ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA, size, size, 0) ||
        !WinHttpReceiveResponse(handle.get(), nullptr)) {
      return failure_of(GetLastError());
    }

    auto status = query_number(handle.get(), WINHTTP_QUERY_STATUS_CODE);
    if (!status) return TransportFailure::NoReply;
    HttpResponse response;
    response.status = static_cast<long>(*status);
    response.content_type = query_content_type(handle.get());
    char buffer[65536];
    for (;;) {
      DWORD n = 0;
      if (!WinHttpReadData(handle.get(), buffer, sizeof buffer, &n)) {
        return TransportFailure::BodyUnreadable;
      }
      if (n == 0) break;
      response.body.append(buffer, n);
    }
    // A connection closed early can look like the end of the body; the announced length tells.
    if (auto length = query_number(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        length && response.body.size() != *length) {
      return TransportFailure::BodyUnreadable;
    }
    return response;
  }

 private:
  // The connection handle for the target's host and port, kept while they stay the same.
  HINTERNET connect(const Target& target) {
    if (!connection_ || target.host != host_ || target.port != port_) {
      connection_ = Internet();
      connection_ = Internet(WinHttpConnect(session_, target.host.c_str(), target.port, 0));
      host_ = target.host;
      port_ = target.port;
    }
    return connection_.get();
  }

  HINTERNET session_;
  Internet connection_;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
  const std::string empty_;
};

}  // namespace

std::unique_ptr<HttpClient> new_http_client(const HttpClientOptions& /*options*/) {
  return std::make_unique<WinHttpClient>();
}

}  // namespace tarnwick
