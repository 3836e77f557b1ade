#include "commands/selection.hpp"

#include "base/text.hpp"
#include "commands/relay_client.hpp"
#include "commands/session.hpp"
#include "relay/endpoints.hpp"

namespace tarnwick::commands {

Result<std::string> checked_platform(const std::string& platform) {
  std::string trimmed = trim_unicode_space(platform);
  if (trimmed != "openai" && trimmed != "anthropic") return fail("不支持的客户端类型。");
  return trimmed;
}

Result<std::vector<AvailableGroup>> list_available_groups(Context& ctx) {
  auto guard = open_session(ctx);
  if (!guard) return guard.error();
  RelayClient relay(ctx);
  return fetch_groups(relay, *guard->slot());
}

Result<std::vector<KeySummary>> list_group_keys(Context& ctx, std::int64_t group_id) {
  if (group_id < 1) return fail(kInvalidGroupMessage);
  auto guard = open_session(ctx);
  if (!guard) return guard.error();
  RelayClient relay(ctx);
  auto keys = fetch_usable_keys(relay, *guard->slot(), group_id);
  if (!keys) return keys.error();
  std::vector<KeySummary> out;
  for (const auto& k : *keys) out.push_back(summarize_key(k));
  return out;
}

Result<CreatedKey> create_group_key(Context& ctx, std::int64_t group_id,
                                    const std::string& platform) {
  auto plat = checked_platform(platform);
  if (!plat) return plat.error();
  auto guard = open_session(ctx);
  if (!guard) return guard.error();
  RelayClient relay(ctx);
  Session& held = *guard->slot();

  if (auto group = require_group(relay, held, group_id, *plat); !group) return group.error();
  auto keys = fetch_usable_keys(relay, held, group_id);
  if (!keys) return keys.error();
  for (const auto& k : *keys) {
    if (k.name == kDefaultKeyName) return CreatedKey{summarize_key(k), false};
  }
  auto created = create_key(relay, held, group_id);
  if (!created) return created.error();
  if (!key_usable_for_group(*created, group_id)) {
    return fail(ErrorCode::NewKeyUnusable, "新建密钥不可用，请重新加载密钥后重试。");
  }
  return CreatedKey{summarize_key(*created), true};
}

Result<std::vector<std::string>> list_models(Context& ctx, std::int64_t group_id,
                                             std::int64_t key_id, const std::string& platform) {
  auto plat = checked_platform(platform);
  if (!plat) return plat.error();
  auto guard = open_session(ctx);
  if (!guard) return guard.error();
  RelayClient relay(ctx);
  auto key = resolve_key(relay, *guard->slot(), group_id, key_id, *plat);
  if (!key) return key.error();
  // The gateway needs no session: another command may use it meanwhile.
  guard->release();
  return fetch_key_models(relay, key->key);
}

ordered_json to_json(const CreatedKey& c) {
  ordered_json j;
  j["key"] = tarnwick::to_json(c.key);
  j["key_created"] = c.key_created;
  return j;
}

}  // namespace tarnwick::commands
