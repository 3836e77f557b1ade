#include "commands/results.hpp"

#include <vector>

#include "base/text.hpp"

namespace tarnwick {

std::string key_preview(std::string_view secret) {
  static const std::string bullets = "\u2022\u2022\u2022\u2022";
  std::vector<char32_t> chars;
  if (!decode_utf8(secret, chars) || chars.size() <= 8) return bullets;
  std::string out = bullets;
  for (std::size_t i = chars.size() - 4; i < chars.size(); ++i) append_utf8(out, chars[i]);
  return out;
}

KeySummary summarize_key(const ApiKey& key) {
  return {key.id, key.name, key_preview(key.key), key.quota, key.quota_used, key.expires_at};
}

ordered_json to_json(const Account& a) {
  ordered_json j;
  j["email"] = a.email;
  j["balance"] = a.balance;
  return j;
}

ordered_json to_json(const KeySummary& k) {
  ordered_json j;
  j["id"] = k.id;
  j["name"] = k.name;
  j["preview"] = k.preview;
  j["quota"] = k.quota;
  j["quota_used"] = k.quota_used;
  j["expires_at"] = k.expires_at ? ordered_json(*k.expires_at) : ordered_json(nullptr);
  return j;
}

ordered_json to_json(const AvailableGroup& g) {
  ordered_json j;
  j["id"] = g.id;
  j["name"] = g.name;
  j["platform"] = g.platform;
  return j;
}

ordered_json to_json(const store::SavedCredentials& c) {
  ordered_json j;
  j["email"] = c.email;
  j["password"] = c.password;
  return j;
}

}  // namespace tarnwick
