#include "bridge/calls.hpp"

#include <utility>

namespace tarnwick {

namespace {}  // namespace

const CommandEntry& open_url_entry() {
  static const CommandEntry entry{"open_url", true, {{"url", ArgType::Text}}, nullptr, "null"};
  return entry;
}

Result<Call, CallError> parse_call(std::string_view text, CallIds ids) {
  const bool need_id = ids == CallIds::Required;
  std::optional<json> parsed = parse_json_call(text);
  if (!parsed || !parsed->is_object()) {
    return CallError{nullptr, need_id ? "输入行不是 JSON 对象。" : "调用不是 JSON 对象。"};
  }
  json& call = *parsed;
  Call out;
  if (auto id = call.find("id"); id != call.end()) out.id = std::move(*id);
  auto cmd = call.find("cmd");
  if ((need_id && !out.id) || cmd == call.end() || !cmd->is_string()) {
    return CallError{nullptr,
                     need_id ? "调用缺少 \"id\" 或字符串 \"cmd\"。" : "调用缺少字符串 \"cmd\"。"};
  }
  out.cmd = cmd->get<std::string>();
  out.args = json::object();
  if (auto a = call.find("args"); a != call.end() && !a->is_null()) {
    if (!a->is_object()) return CallError{out.id.value_or(nullptr), "\"args\" 必须是 JSON 对象。"};
    out.args = std::move(*a);
  }
  return out;
}

void route_page_call(Dispatcher& dispatcher, const UrlOpener& open, Call call, Reply reply) {
  if (call.cmd != open_url_entry().name) {
    dispatcher.dispatch(call.cmd, std::move(call.args), std::move(reply));
    return;
  }
  Answer answer;
  try {
    auto args = extract_args(open_url_entry(), call.args);
    if (!args) {
      answer = failed_answer(args.error());
    } else if (auto opened = open(args->get<std::string>(0)); !opened) {
      answer = failed_answer(opened.error());
    } else {
      answer.ok = true;
    }
  } catch (...) {
    answer = Answer{false, nullptr, "命令 open_url 执行异常。"};
  }
  reply(std::move(answer));
}

std::string answer_json(const Answer& answer, const std::optional<json>& id) {
  ordered_json out;
  if (id) out["id"] = *id;
  out["ok"] = answer.ok;
  if (answer.ok) {
    out["value"] = answer.value;
  } else {
    out["error"] = answer.error;
    out["code"] = error_code_name(answer.code);
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarnwick
