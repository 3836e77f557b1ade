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

}  // namespace tarnwick
