#pragma once

#include <cstdint>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "clientconfig/backups.hpp"
#include "commands/context.hpp"

// The copies the program keeps of client files it overwrote, for the window and the CLI alike.
namespace tarnwick::commands {

// Every kept copy, newest first.
Result<std::vector<backups::Copy>> list_backups(Context& ctx);
// Puts the copy back in its place (what the file holds now is kept first); the copy restored.
Result<backups::Copy> restore_backup(Context& ctx, std::int64_t id);

// {"id", "client", "file", "time", "size"}: the file as UTF-8 (bytes that are not shown as
// U+FFFD), the time as RFC 3339 in UTC, or null when the record's time is out of range.
ordered_json to_json(const backups::Copy& copy);

}  // namespace tarnwick::commands
