#include "commands/relay_client.hpp"

#include "storage/store.hpp"

namespace tarnwick::commands {

Status keep_session(const Session& session) {
  return store::save_record(store::kSession, store::encode(session));
}

Status StoredSessions::keep(const Session& session) {
  return keep_session(session);
}

std::optional<Session> StoredSessions::stored() {
  auto loaded = store::load_session();
  if (!loaded || !loaded->has_value()) return std::nullopt;
  return std::move(**loaded);
}

RelayResult<void> StoredSessions::one_at_a_time(const std::function<RelayResult<void>()>& renew) {
  // Without a lock file (the folder cannot be made) the renewal still runs; its refusal path
  // looks at the store again.
  auto turn = store::lock_session_renewal();
  return renew();
}

}  // namespace tarnwick::commands
