#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tarnwick {

// Parses a client's JSON file: one leading UTF-8 byte-order mark is skipped, nothing else is
// tolerated (no second mark, no comments, nothing after the value). nullopt when not JSON.
std::optional<json> parse_client_json(std::string_view bytes);

// The form the clients' files are written in: two-space indentation, members in byte order of
// their names, no final line feed. nullopt when the writer cannot produce it (a string that is
// not UTF-8, or nesting too deep to write without exhausting the stack).
std::optional<std::string> dump_client_json(const json& document);

}  // namespace tarnwick
