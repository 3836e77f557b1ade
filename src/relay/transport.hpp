#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/session_tokens.hpp"
#include "base/settings.hpp"
#include "relay/http.hpp"

namespace tarnwick {

struct RelayError {
  enum class Kind { Unauthorized, Failed };
  Kind kind = Kind::Failed;
  std::string message;
  ErrorCode code = ErrorCode::General;

  // Past the relay only the message and its code travel (fetch_account's callers read the kind
  // first).
  operator Failure() const { return Failure{message, code}; }
};

template <class T>
using RelayResult = Result<T, RelayError>;

template <class T>
using Decoder = std::function<std::optional<T>(const json&)>;

inline constexpr const char* kNoConnection = "无法连接到中转站，请检查网络后重试。";
inline constexpr const char* kUnreadableReply = "无法读取中转站响应。";
inline constexpr const char* kUnrecognisedData = "中转站返回了无法识别的数据。";
inline constexpr const char* kRelayRequestFailed = "中转站请求失败。";
inline constexpr const char* kSessionExpired = "登录会话已失效，请退出后重新登录。";
inline constexpr const char* kIncompleteRenewal = "中转站未返回完整的续期令牌，请重新登录。";

// Where a held session is kept beside the slot, shared with the user's other processes (the
// window, a terminal, a script), which renew it too. The commands provide the protected store.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Makes room for the next keep before a renewal is asked for: a renewal spends the refresh
  // token, so one whose session could not be stored would sign the user out. A failure stops
  // the renewal before anything is sent.
  virtual Status reserve() = 0;
  // Stores a renewed session (into the room reserved, if any). A failure leaves the session
  // marked save_pending, and its message is the call's.
  virtual Status keep(const Session& session) = 0;
  // The session stored now; nullopt when none is stored or it cannot be read.
  virtual std::optional<Session> stored() = 0;
  // Runs a renewal while no other process renews.
  virtual RelayResult<void> one_at_a_time(const std::function<RelayResult<void>()>& renew) = 0;
};

// What one command talks to the relay with: its own client, the compiled-in roots and the home
// of a renewed session (needed by the calls that use a held session).
struct Relay {
  HttpClient& http;
  const Settings& settings;
  SessionStore* sessions = nullptr;
};

// The user-facing text of a rejecting reply.
std::string relay_message(const json& body);

// Sends one request and returns the payload to decode: "data" of a successful envelope, or the
// whole body when it carries no usable "code".
RelayResult<json> relay_payload(HttpClient& http, const HttpRequest& request);

template <class T>
RelayResult<T> relay_call(HttpClient& http, const HttpRequest& request, const Decoder<T>& decode) {
  auto payload = relay_payload(http, request);
  if (!payload) return payload.error();
  auto value = decode(*payload);
  if (!value) return RelayError{RelayError::Kind::Failed, kUnrecognisedData};
  return std::move(*value);
}

HttpRequest json_post(std::string url, const ordered_json& body);
void add_bearer(HttpRequest& request, const std::string& token);

// Renews the held session once through "/auth/refresh" and keeps it. When another process has
// stored a different session meanwhile, that one is taken instead: its renewal has spent the
// refresh token held here.
RelayResult<void> refresh_session(const Relay& relay, Session& held);

// Sends a request with the held access token; on 401 renews once and repeats once. The caller
// holds the session lock and passes the held session.
RelayResult<json> authorized_payload(const Relay& relay, Session& held,
                                     const std::function<HttpRequest()>& build);

template <class T>
RelayResult<T> authorized_call(const Relay& relay, Session& held,
                               const std::function<HttpRequest()>& build,
                               const Decoder<T>& decode) {
  auto payload = authorized_payload(relay, held, build);
  if (!payload) return payload.error();
  auto value = decode(*payload);
  if (!value) return RelayError{RelayError::Kind::Failed, kUnrecognisedData};
  return std::move(*value);
}

}  // namespace tarnwick
