#pragma once

#include <memory>

#include "base/result.hpp"
#include "base/session_tokens.hpp"
#include "commands/context.hpp"
#include "relay/transport.hpp"
#include "storage/store.hpp"

namespace tarnwick::commands {

// Stores the session in the protected store.
Status keep_session(const Session& session);

// The protected store as the home of a renewed session; renewals of the user's processes take
// turns on a lock file beside the records.
class StoredSessions final : public SessionStore {
 public:
  Status reserve() override;
  Status keep(const Session& session) override;
  std::optional<Session> stored() override;
  RelayResult<void> one_at_a_time(const std::function<RelayResult<void>()>& renew) override;

 private:
  std::optional<store::RecordSpace> room_;
};

// The opening of every command that talks to the relay: its own HTTP client, dropped at the
// command's end, the compiled-in roots, and the store as the home of a renewed session.
class RelayClient {
 public:
  explicit RelayClient(Context& ctx)
      : http_(ctx.services.new_http_client()), relay_{*http_, ctx.settings, &sessions_} {}
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  operator const Relay&() const { return relay_; }

 private:
  std::unique_ptr<HttpClient> http_;
  StoredSessions sessions_;
  Relay relay_;
};

}  // namespace tarnwick::commands
