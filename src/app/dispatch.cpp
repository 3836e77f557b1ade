#include "app/dispatch.hpp"

#include <memory>

namespace tarnwick {

namespace {

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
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

Answer run_body(const CommandSpec& spec, Context& context, const json& args) noexcept {
  try {
    auto extracted = extract_args(spec, args);
    if (!extracted) return Answer{false, nullptr, extracted.error().message};
    auto result = spec.body(context, *extracted);
    if (!result) return Answer{false, nullptr, result.error().message};
    return Answer{true, std::move(*result), {}};
  } catch (...) {
    // A command body never throws on purpose; this keeps the one-answer promise anyway.
    return Answer{false, nullptr, std::string("命令 ") + std::string(spec.name) + " 执行异常。"};
  }
}

}  // namespace

std::string unknown_command_message(std::string_view name) {
  return "未知命令：" + std::string(name);
}

Result<Args> extract_args(const CommandSpec& spec, const json& args) {
  std::vector<Args::Value> values;
  for (const auto& arg : spec.args) {
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.name);
      if (it != args.end()) v = &*it;
    }
    std::string where = "命令 " + std::string(spec.name) + " 的参数 " + std::string(arg.name);
    if (!v)
      return fail("命令 " + std::string(spec.name) + " 缺少参数 " + std::string(arg.name) + "。");
    std::string wrong = where + " 类型错误，应为" + type_name(arg.type) + "。";
    switch (arg.type) {
      case ArgType::Text:
        if (!v->is_string()) return fail(wrong);
        values.emplace_back(v->get<std::string>());
        break;
      case ArgType::Boolean:
        if (!v->is_boolean()) return fail(wrong);
        values.emplace_back(v->get<bool>());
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
  const CommandSpec* spec = find_command(command);
  if (!spec) {
    reply(Answer{false, nullptr, unknown_command_message(command)});
    return;
  }
  if (spec->synchronous) {
    reply(run_body(*spec, context_, args));
    return;
  }
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  bool started = runner_.spawn([this, spec, args = std::move(args), shared_reply]() {
    (*shared_reply)(run_body(*spec, context_, args));
  });
  if (!started) (*shared_reply)(Answer{false, nullptr, "系统资源不足，无法执行命令，请稍后重试。"});
}

}  // namespace tarnwick
