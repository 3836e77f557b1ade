#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "clientconfig/backups.hpp"
#include "commands/context.hpp"

// What a client uses now, read from its files on disk: the window's line under each tab.
namespace tarnwick::commands {

struct ClientStatus {
  // "relay": the files send the client to this relay; "unset": they do not (or are missing);
  // "changed": the program wrote them and someone changed them since.
  std::string state;
  std::string detail;  // why it is not "relay", or what was changed; empty otherwise
  // The key the files hold, masked; its id when it is the key the program last applied there.
  std::string preview;
  std::optional<std::int64_t> key_id;
  std::string model;
  // The newest kept copy of the client's files: what the user had before.
  std::optional<backups::Copy> copy;
};

Result<ClientStatus> client_status(Context& ctx, const std::string& client);

ordered_json to_json(const ClientStatus& status);

}  // namespace tarnwick::commands
