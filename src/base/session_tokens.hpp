#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// The relay login tokens. save_pending lives only in memory: true while a renewed session has
// not yet been stored.
struct Session {
  std::string access_token;
  std::optional<std::string> refresh_token;
  bool save_pending = false;
};

// The same login, whatever is pending about storing it.
inline bool same_tokens(const Session& a, const Session& b) {
  return a.access_token == b.access_token && a.refresh_token == b.refresh_token;
}

}  // namespace tarnwick
