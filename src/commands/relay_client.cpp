#include "commands/relay_client.hpp"

#include "storage/store.hpp"

namespace tarnwick::commands {

Status keep_session(const Session& session) {
  return store::save_record(store::kSession, store::encode(session));
}

}  // namespace tarnwick::commands
