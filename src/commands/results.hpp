#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "relay/records.hpp"
#include "storage/store.hpp"

namespace tarnwick {

// The only form in which a key reaches the page: its secret stays in the core.
struct KeySummary {
  std::int64_t id = 0;
  std::string name;
  std::string preview;
  // What the key may spend and until when, as the relay keeps them: quota 0 or less is no limit.
  double quota = 0;
  double quota_used = 0;
  std::optional<std::string> expires_at;
};

KeySummary summarize_key(const ApiKey& key);
// "••••", followed by the secret's last four characters when it has nine or more.
std::string key_preview(std::string_view secret);

ordered_json to_json(const Account& a);
ordered_json to_json(const KeySummary& k);
ordered_json to_json(const AvailableGroup& g);
ordered_json to_json(const store::SavedCredentials& c);

}  // namespace tarnwick
