#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

// The page protocol that every front end speaks: a call {id?, cmd, args} in, one answer
// {id?, ok, value | error} out.
namespace tarnwick {

// Opens an address for the shell's own open_url command; refuses what it may not open.
using UrlOpener = std::function<Status(const std::string& url)>;

struct Call {
  std::optional<json> id;  // the caller's own tag, sent back in the answer
  std::string cmd;
  json args;  // always an object: absent or null reads as {}
};

struct CallError {
  json id;  // the call's id when it could be read, else null
  std::string message;
};

// Optional: the window and the HTTP bridge, whose transport matches answers itself.
// Required: tarnwick-cli's lines, answered in completion order and told apart by their id.
enum class CallIds { Optional, Required };

Result<Call, CallError> parse_call(std::string_view text, CallIds ids = CallIds::Optional);

// The shell's own command: open the purchase page (the opener decides what it may open).
const CommandEntry& open_url_entry();

// Routes one call: the shell's own open_url to the opener, every other name to the dispatcher.
// Answers exactly once through reply.
void route_page_call(Dispatcher& dispatcher, const UrlOpener& open, Call call, Reply reply);

// The whole answer as {"id": …, "ok": true, "value": …} or
// {"id": …, "ok": false, "error": "…", "code": "…"}, with "id" only when one is given; invalid
// UTF-8 from outside is replaced, never thrown on.
std::string answer_json(const Answer& answer, const std::optional<json>& id = std::nullopt);

}  // namespace tarnwick
