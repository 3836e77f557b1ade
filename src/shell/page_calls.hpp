#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/dispatch.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tarnwick {

// Opens an address for the shell's own open_url command; refuses what it may not open.
using UrlOpener = std::function<Status(const std::string& url)>;

struct PageCall {
  std::string cmd;
  json args;  // always an object
};

// One message from the page's bridge script: {"cmd": text, "args": object (optional)}.
Result<PageCall> parse_page_call(std::string_view text);

// Routes one call: the shell's own open_url to the opener, every other name to the dispatcher.
// Answers exactly once through reply.
void route_page_call(Dispatcher& dispatcher, const UrlOpener& open, PageCall call, Reply reply);

// The answer's value as JSON text; invalid UTF-8 from outside is replaced, never thrown on.
std::string value_json(const Answer& answer);

// The whole answer as {"ok": true, "value": …} or {"ok": false, "error": "…"}.
std::string answer_json(const Answer& answer);

// The bridge script shared by every front end (window.__TARNWICK__ and the link rule), wrapped
// so that it installs itself with the given transport expression and the service root.
std::string bridge_script(std::string_view service_root, std::string_view transport_js);

}  // namespace tarnwick
