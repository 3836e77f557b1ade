/*
 * Checks the page's messages, gets them answered and writes the JSON and script that go back. A
 * message must pass parse_page_call before route_page_call either runs open_url within the call or
 * hands arguments and reply to the dispatcher. Nothing is kept between calls except one constant
 * command spec.
 */
#include "shell/page_calls.hpp"

#include <utility>

namespace tarnwick {

extern const std::string_view bridge_js;

namespace {

const CommandSpec& open_url_spec() {
  static const CommandSpec spec{"open_url", true, {{"url", ArgType::Text}}, nullptr};
  return spec;
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, so it ends as an ordinary
  // failure.
  json call = json::parse(text, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return fail("调用不是 JSON 对象。");
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return fail("调用缺少字符串 \"cmd\"。");
  json args = json::object();
  // Missing or null args stay {}, while "args": [] is refused below.
  if (auto a = call.find("args"); a != call.end() && !a->is_null()) {
    if (!a->is_object()) return fail("\"args\" 必须是 JSON 对象。");
    args = std::move(*a);
  }
  return PageCall{cmd->get<std::string>(), std::move(args)};
}

void route_page_call(Dispatcher& dispatcher, const UrlOpener& open, PageCall call, Reply reply) {
  if (call.cmd != open_url_spec().name) {
    dispatcher.dispatch(call.cmd, std::move(call.args), std::move(reply));
    return;
  }
  Answer answer;
  try {
    auto args = extract_args(open_url_spec(), call.args);
    if (!args) {
      answer.error = args.error().message;
    } else if (auto opened = open(args->text(0)); !opened) {
      answer.error = opened.error().message;
    } else {
      answer.ok = true;
    }
  } catch (...) {
    answer = Answer{false, nullptr, "命令 open_url 执行异常。"};
  }
  // Outside the try, so an exception thrown by reply cannot lead to a second answer.
  reply(std::move(answer));
}

std::string value_json(const Answer& answer) {
  return answer.value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string answer_json(const Answer& answer) {
  // Keeps insertion order, so "ok" comes first in the text.
  ordered_json out;
  out["ok"] = answer.ok;
  if (answer.ok) {
    out["value"] = answer.value;
  } else {
    out["error"] = answer.error;
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string bridge_script(std::string_view service_root, std::string_view transport_js) {
  // The root travels as a JSON literal, never spliced in as raw text.
  json config = {{"serviceRoot", std::string(service_root)}};
  std::string script = "(function () {\n";
  script += bridge_js;
  // The line break keeps a closing // comment in bridge_js from swallowing the transport code.
  script += "\n";
  script += transport_js;
  script += "\ninstallTarnwickBridge(";
  script += config.dump(-1, ' ', false, json::error_handler_t::replace);
  script += ", tarnwickTransport());\n})();\n";
  return script;
}

}  // namespace tarnwick
