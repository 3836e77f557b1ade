#include "relay/endpoints.hpp"

#include <unordered_set>

#include "base/rules.hpp"
#include "base/text.hpp"
#include "platform/secrets.hpp"

namespace tarnwick {

namespace {

HttpRequest get(std::string url) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

template <class T>
Result<T> message_only(RelayResult<T>&& r) {
  if (!r) return r.error();
  return std::move(r).value();
}

}  // namespace

RelayResult<Session> sign_in(const Relay& relay, const std::string& email,
                             const std::string& password) {
  ordered_json body;
  body["email"] = email;
  body["password"] = password;
  HttpRequest request = json_post(relay.settings.api_base + "/auth/login", body);
  platform::wipe(body["password"].get_ref<std::string&>());
  auto session = relay_call<Session>(relay.http, request, decode_wire_session);
  if (request.body) platform::wipe(*request.body);
  return session;
}

RelayResult<Account> fetch_account_with_token(const Relay& relay, const std::string& token) {
  HttpRequest request = get(relay.settings.api_base + "/auth/me");
  add_bearer(request, token);
  return relay_call<Account>(relay.http, request, decode_account);
}

RelayResult<Account> fetch_account(const Relay& relay, Session& held) {
  return authorized_call<Account>(
      relay, held, [&] { return get(relay.settings.api_base + "/auth/me"); }, decode_account);
}

Result<std::vector<AvailableGroup>> fetch_groups(const Relay& relay, Session& held) {
  return message_only(authorized_call<std::vector<AvailableGroup>>(
      relay, held, [&] { return get(relay.settings.api_base + "/groups/available"); },
      decode_groups));
}

Status require_group(const Relay& relay, Session& held, std::int64_t group_id,
                     const std::string& platform) {
  if (group_id < 1) return fail(kInvalidGroupMessage);
  auto groups = fetch_groups(relay, held);
  if (!groups) return groups.error();
  for (const auto& g : *groups) {
    if (g.id == group_id && iequals_ascii(trim_unicode_space(g.platform), platform)) return {};
  }
  return fail(ErrorCode::GroupUnavailable, "所选分组不可用或不支持当前客户端，请重新加载分组。");
}

Result<std::vector<ApiKey>> fetch_usable_keys(const Relay& relay, Session& held,
                                              std::int64_t group_id) {
  std::vector<ApiKey> usable;
  for (std::uint64_t page = 1;; ++page) {
    auto result = authorized_call<KeyPage>(
        relay, held,
        [&] {
          HttpRequest r = get(relay.settings.api_base + "/keys");
          r.query = {{"page", std::to_string(page)},
                     {"page_size", kKeyPageSize},
                     {"group_id", std::to_string(group_id)}};
          return r;
        },
        decode_key_page);
    if (!result) return result.error();
    for (auto& key : result->items) {
      if (key_usable_for_group(key, group_id)) usable.push_back(std::move(key));
    }
    if (page >= result->pages) break;
  }
  return usable;
}

Result<ApiKey> resolve_key(const Relay& relay, Session& held, std::int64_t group_id,
                           std::int64_t key_id, const std::string& platform) {
  auto group = require_group(relay, held, group_id, platform);
  if (!group) return group.error();
  if (key_id < 1) return fail("请选择有效的 API 密钥。");
  auto key = message_only(authorized_call<ApiKey>(
      relay, held, [&] { return get(relay.settings.api_base + "/keys/" + std::to_string(key_id)); },
      decode_api_key));
  if (!key) return key;
  if (key->id != key_id || !key_usable_for_group(*key, group_id)) {
    return fail(ErrorCode::KeyUnavailable, "所选密钥不属于当前分组或已不可用，请重新加载密钥。");
  }
  return key;
}

Result<ApiKey> create_key(const Relay& relay, Session& held, std::int64_t group_id) {
  ordered_json body;
  body["name"] = kDefaultKeyName;
  body["group_id"] = group_id;
  return message_only(authorized_call<ApiKey>(
      relay, held, [&] { return json_post(relay.settings.api_base + "/keys", body); },
      decode_api_key));
}

Result<std::vector<std::string>> fetch_key_models(const Relay& relay, const std::string& secret) {
  return message_only(key_models(relay, secret));
}

RelayResult<std::vector<std::string>> key_models(const Relay& relay, const std::string& secret) {
  HttpRequest request = get(relay.settings.service_root + "/v1/models");
  add_bearer(request, secret);
  auto list = relay_call<ModelList>(relay.http, request, decode_model_list);
  if (!list) return list.error();
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& id : list->ids) {
    if (is_valid_model_id(id) && seen.insert(id).second) kept.push_back(std::move(id));
  }
  if (kept.empty()) {
    return RelayError{RelayError::Kind::Failed, std::string(kNoKeyModels), ErrorCode::NoModels};
  }
  return kept;
}

}  // namespace tarnwick
