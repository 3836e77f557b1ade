#include "commands/relay_client.hpp"

#include "storage/store.hpp"

namespace tarnwick::commands {

Status keep_session(const Session& session) {
  return store::save_record(store::kSession, store::encode(session));
}

Status StoredSessions::reserve() {
  room_.reset();
  auto room = store::reserve_record(store::kSession);
  if (!room) return room.error();
  room_.emplace(std::move(*room));
  return {};
}

Status StoredSessions::keep(const Session& session) {
  if (!room_) return keep_session(session);
  store::RecordSpace room = std::move(*room_);
  room_.reset();
  return store::save_record(std::move(room), store::encode(session));
}

std::optional<Session> StoredSessions::stored() {
  auto loaded = store::load_session();
  if (!loaded || !loaded->has_value()) return std::nullopt;
  return std::move(**loaded);
}

RelayResult<void> StoredSessions::one_at_a_time(const std::function<RelayResult<void>()>& renew) {
  // A lock file that is not the user's own would let renewals run side by side and spend each
  // other's refresh tokens: refused, like every lock of the data folder.
  auto turn = store::lock_session_renewal();
  if (!turn) return RelayError{RelayError::Kind::Failed, turn.error().message};
  return renew();
}

}  // namespace tarnwick::commands
