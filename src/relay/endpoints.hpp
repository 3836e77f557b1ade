#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relay/records.hpp"
#include "relay/transport.hpp"

// The compound relay operations the commands are built from. All but sign_in and
// fetch_key_models use the held session and must run under the session lock.
namespace tarnwick {

inline constexpr const char* kDefaultKeyName = "Brivane";
// fetch_key_models when the relay lists no usable model for the key.
inline constexpr std::string_view kNoKeyModels = "该密钥暂无可用模型。";
inline constexpr const char* kKeyPageSize = "100";
// A group id below 1 names no group; commands refuse it before asking the relay.
inline constexpr const char* kInvalidGroupMessage = "请选择有效的密钥分组。";

RelayResult<Session> sign_in(const Relay& relay, const std::string& email,
                             const std::string& password);
// The current-account request with a given token: a plain call, no renewal.
RelayResult<Account> fetch_account_with_token(const Relay& relay, const std::string& token);
RelayResult<Account> fetch_account(const Relay& relay, Session& held);

Result<std::vector<AvailableGroup>> fetch_groups(const Relay& relay, Session& held);
Status require_group(const Relay& relay, Session& held, std::int64_t group_id,
                     const std::string& platform);
Result<std::vector<ApiKey>> fetch_usable_keys(const Relay& relay, Session& held,
                                              std::int64_t group_id);
Result<ApiKey> resolve_key(const Relay& relay, Session& held, std::int64_t group_id,
                           std::int64_t key_id, const std::string& platform);
Result<ApiKey> create_key(const Relay& relay, Session& held, std::int64_t group_id);
Result<std::vector<std::string>> fetch_key_models(const Relay& relay, const std::string& secret);
// The same with the kind of a failure kept: Unauthorized when the gateway refused the key.
RelayResult<std::vector<std::string>> key_models(const Relay& relay, const std::string& secret);

}  // namespace tarnwick
