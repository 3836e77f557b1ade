#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnwick::relay_sim {

using ordered_json = nlohmann::ordered_json;

struct SimGroup {
  std::int64_t id = 0;
  ordered_json wire;    // the group exactly as /groups/available sends it
  ordered_json models;  // model entries offered to keys of this group
};

struct SimKey {
  std::int64_t id = 0;
  std::string secret;
  std::optional<std::int64_t> group_id;
  std::optional<std::int64_t> listed_group;  // the group whose key listing shows it
  ordered_json wire;                         // the ApiKey exactly as /keys sends it
  ordered_json models;                       // what /v1/models answers for this secret
};

struct SimAccount {
  std::string email;
  std::string password;
  ordered_json balance;
  bool demo = false;
  std::optional<std::vector<std::int64_t>> group_ids;  // none: every group
  std::vector<SimKey> keys;
};

struct SimData {
  std::vector<SimGroup> groups;
  std::vector<SimAccount> accounts;
};

// Reads the simulator's data file format (see README.md); the message names the bad member.
Result<SimData> load_sim_data(std::string_view text);

// The demo data compiled in from demo-data.json.
std::string_view demo_data_text();

// Turns a data file model entry (a bare name or a whole object) into the wire entry.
ordered_json model_entry(const ordered_json& item);

}  // namespace tarnwick::relay_sim
