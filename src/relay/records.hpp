#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/session_tokens.hpp"

namespace tarnwick {

struct Account {
  std::string email;
  double balance = 0;
};

struct AvailableGroup {
  std::int64_t id = 0;
  std::string name;
  std::string platform;
};

struct ApiKey {
  std::int64_t id = 0;
  std::string key;  // the secret: goes to the gateway and client files, never to the page
  std::string name;
  std::optional<std::int64_t> group_id;
  std::string status;
  std::optional<std::string> expires_at;
  double quota = 0;
  double quota_used = 0;
};

struct KeyPage {
  std::vector<ApiKey> items;
  std::uint64_t pages = 0;
};

struct ModelList {
  std::vector<std::string> ids;  // "data"[*]."id", in order
};

// Strict decoders of the relay's records; nullopt when the value does not fit.
std::optional<Session> decode_wire_session(const json& v);
std::optional<Account> decode_account(const json& v);
std::optional<AvailableGroup> decode_group(const json& v);
std::optional<std::vector<AvailableGroup>> decode_groups(const json& v);
std::optional<ApiKey> decode_api_key(const json& v);
std::optional<KeyPage> decode_key_page(const json& v);
std::optional<ModelList> decode_model_list(const json& v);

// Rules on keys shared by the commands and the page (the model-name rule is in base/rules.hpp).
// RFC 3339 date-time: T or t or one space between date and time, optional fraction, Z or offset.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> parse_rfc3339(std::string_view s);
bool key_usable_for_group(
    const ApiKey& key, std::int64_t group_id,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarnwick
