#pragma once

#include <memory>

#include "base/result.hpp"
#include "base/session_tokens.hpp"
#include "commands/context.hpp"
#include "relay/transport.hpp"

namespace tarnwick::commands {

// Stores the session in the protected store: the keeper the commands give the relay.
Status keep_session(const Session& session);

// The opening of every command that talks to the relay: its own HTTP client, dropped at the
// command's end, the compiled-in roots, and the store as the keeper of a renewed session.
class RelayClient {
 public:
  explicit RelayClient(Context& ctx)
      : http_(ctx.services.new_http_client()), relay_{*http_, ctx.settings, keep_session} {}
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  operator const Relay&() const { return relay_; }

 private:
  std::unique_ptr<HttpClient> http_;
  Relay relay_;
};

}  // namespace tarnwick::commands
