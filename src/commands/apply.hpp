#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/clients.hpp"
#include "commands/context.hpp"
#include "commands/results.hpp"

// The apply command of every client kind: check the chosen group, key and model against the
// relay, write the client's configuration, and restart the desktop app where there is one.
namespace tarnwick::commands {

struct ApplyResult {
  double balance = 0;
  KeySummary key;
  bool restarts_client = true;              // false: the result carries no "launch_error"
  std::optional<std::string> launch_error;  // null when the client was started
  // The files written, for the command line; the page reads only the members above.
  std::vector<std::filesystem::path> files;
};

Result<ApplyResult> apply_client(Context& ctx, const ClientKind& kind, std::int64_t group_id,
                                 std::int64_t key_id, const std::string& model);

ordered_json to_json(const ApplyResult& r);

}  // namespace tarnwick::commands
