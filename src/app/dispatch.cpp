#include "app/dispatch.hpp"

#include <memory>

namespace tarnwick {

namespace {

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "文本";
    case ArgType::Integer:
      return "整数";
    case ArgType::Boolean:
      return "布尔值";
  }
  return "";
}

Answer run_body(const CommandEntry& entry, Context& context, const json& args) noexcept {
  try {
    auto extracted = extract_args(entry, args);
    if (!extracted) return failed_answer(extracted.error());
    auto result = entry.body(context, *extracted);
    if (!result) return failed_answer(result.error());
    return Answer{true, std::move(*result), {}};
  } catch (...) {
    // A command body never throws on purpose; this keeps the one-answer promise anyway.
    return Answer{false, nullptr, std::string("命令 ") + std::string(entry.name) + " 执行异常。"};
  }
}

}  // namespace

std::string unknown_command_message(std::string_view name) {
  return "未知命令：" + std::string(name);
}

Result<Args> extract_args(const CommandEntry& entry, const json& args) {
  std::vector<Args::Value> values;
  for (const auto& arg : entry.args) {
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.name);
      if (it != args.end()) v = &*it;
    }
    std::string where = "命令 " + std::string(entry.name) + " 的参数 " + std::string(arg.name);
    if (!v && arg.optional) {
      values.emplace_back(Flag{});
      continue;
    }
    if (!v)
      return fail("命令 " + std::string(entry.name) + " 缺少参数 " + std::string(arg.name) + "。");
    std::string wrong = where + " 类型错误，应为" + type_name(arg.type) + "。";
    switch (arg.type) {
      case ArgType::Text:
        if (!v->is_string()) return fail(wrong);
        values.emplace_back(v->get<std::string>());
        break;
      case ArgType::Boolean:
        if (!v->is_boolean()) return fail(wrong);
        if (arg.optional) {
          values.emplace_back(Flag{v->get<bool>()});
        } else {
          values.emplace_back(v->get<bool>());
        }
        break;
      case ArgType::Integer: {
        auto i = as_int64(*v);
        if (!i) return fail(wrong);
        values.emplace_back(*i);
        break;
      }
    }
  }
  return Args(std::move(values));
}

void Dispatcher::dispatch(const std::string& command, json args, Reply reply) {
  const CommandEntry* entry = find_command(command);
  if (!entry) {
    reply(Answer{false, nullptr, unknown_command_message(command)});
    return;
  }
  if (entry->synchronous) {
    reply(run_body(*entry, context_, args));
    return;
  }
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  bool started = runner_.spawn([this, entry, args = std::move(args), shared_reply]() {
    (*shared_reply)(run_body(*entry, context_, args));
  });
  if (!started) (*shared_reply)(Answer{false, nullptr, "系统资源不足，无法执行命令，请稍后重试。"});
}

}  // namespace tarnwick
