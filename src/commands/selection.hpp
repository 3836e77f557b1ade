#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/context.hpp"
#include "commands/results.hpp"

// The groups, usable keys, default key and models offered to the signed-in user.
namespace tarnwick::commands {

struct CreatedKey {
  KeySummary key;
  bool key_created = false;
};

Result<std::vector<AvailableGroup>> list_available_groups(Context& ctx);
Result<std::vector<KeySummary>> list_group_keys(Context& ctx, std::int64_t group_id);
Result<CreatedKey> create_group_key(Context& ctx, std::int64_t group_id,
                                    const std::string& platform);
Result<std::vector<std::string>> list_models(Context& ctx, std::int64_t group_id,
                                             std::int64_t key_id, const std::string& platform);

// The trimmed platform when it is exactly "openai" or "anthropic".
Result<std::string> checked_platform(const std::string& platform);

ordered_json to_json(const CreatedKey& c);

}  // namespace tarnwick::commands
