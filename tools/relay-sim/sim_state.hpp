#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim_data.hpp"

namespace tarnwick::relay_sim {

struct SimOptions {
  std::int64_t token_ttl_seconds = 3600;  // 0: access tokens never time out
  std::int64_t token_uses = 0;            // 0: no limit on uses
  std::int64_t max_page_size = 100;
  std::int64_t latency_ms = 0;  // added to each relay answer; twice more to a connection's first
};

// One request as the simulator needs it, independent of the HTTP library.
struct Call {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string body;
  std::map<std::string, std::string> params;  // first value of each query parameter
  std::optional<std::string> authorization;
  std::optional<std::string> api_key;  // x-api-key
  std::optional<std::string> content_type;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

enum class FaultKind { ServerError, Unauthorized, NotJson, Slow, Drop, Status, Stall, Short };

// The model gateway's two inference APIs, each with its own error shape.
enum class InferenceApi { Messages, Responses };

struct Fault {
  FaultKind kind = FaultKind::ServerError;
  int delay_ms = 1000;                 // Slow; Stall: how long the cut answer hangs
  std::optional<std::string> message;  // ServerError, Unauthorized, Status: the error message
  int status = 200;                    // NotJson, Status
  std::string body;                    // NotJson
};

// The account service and gateway state. Every public member takes the one lock, so the
// server's worker threads may call them freely.
class SimState {
 public:
  SimState(SimData seed, SimOptions options);

  Reply login(const Call& call);
  Reply refresh(const Call& call);
  Reply me(const Call& call);
  Reply groups(const Call& call);
  Reply list_keys(const Call& call);
  Reply get_key(const Call& call, const std::string& id_text);
  Reply create_key(const Call& call);
  Reply models(const Call& call);
  // POST /v1/messages, /responses, /v1/responses: the smallest valid answer for a usable key.
  Reply inference(const Call& call, InferenceApi api);

  Reply admin_add_fault(const Call& call);
  Reply admin_expire_tokens(const Call& call);
  Reply admin_reset();
  Reply admin_requests();
  Reply admin_clear_requests();
  Reply admin_secrets();

  void log_request(const Call& call);
  // A connection carried its first relay request; tls and resumed tell how it was set up.
  void note_connection(bool tls, bool resumed);
  Reply admin_connections();
  // The fault planned for the next reply of this path, if any; it is used up.
  std::optional<Fault> take_fault(const std::string& path);

  std::vector<SimAccount> demo_accounts() const;
  const SimOptions& options() const { return options_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct AccessToken {
    std::size_t account = 0;
    std::optional<Clock::time_point> expires;
    std::int64_t uses_left = -1;  // -1: unlimited
  };
  struct RefreshToken {
    std::size_t account = 0;
    std::string access;  // the access token issued with it, revoked when it rotates
  };
  struct PlannedFault {
    Fault fault;
    std::int64_t remaining = 0;
  };

  // These expect the lock to be held.
  void reset_locked();
  SimAccount* authenticate(const Call& call, Reply& rejection);
  ordered_json issue_session(std::size_t account);
  bool group_visible(const SimAccount& account, std::int64_t group_id) const;
  void note_key_secret(const std::string& secret);
  void note_token(const std::string& token);

  mutable std::mutex mutex_;
  const SimData seed_;
  const SimOptions options_;
  SimData data_;
  std::int64_t next_key_id_ = 1;
  std::map<std::string, AccessToken> access_;
  std::map<std::string, RefreshToken> refresh_;
  std::map<std::string, std::deque<PlannedFault>> faults_;
  std::vector<ordered_json> requests_;
  std::int64_t connections_ = 0;
  std::int64_t tls_handshakes_ = 0;
  std::int64_t tls_resumed_ = 0;
  std::vector<std::string> key_secrets_;
  std::set<std::string> key_secret_set_;
  std::vector<std::string> tokens_;
};

// Only peers on this machine may use the admin endpoints.
bool is_loopback_peer(const std::string& remote_addr);

std::string envelope(int code, const std::string& message, const ordered_json& data);

// An inference path's API, or none for every other path.
std::optional<InferenceApi> inference_api(const std::string& path);
// A gateway rejection in the API's own error shape.
Reply inference_error(InferenceApi api, int status, const std::string& type,
                      const std::string& message);

}  // namespace tarnwick::relay_sim
