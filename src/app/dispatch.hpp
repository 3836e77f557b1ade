#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"
#include "commands/context.hpp"

namespace tarnwick {

enum class ArgType { Text, Integer, Boolean };

struct ArgEntry {
  std::string_view name;
  ArgType type;
  bool optional = false;  // a flag a caller may leave out; absent is false
};

// An optional boolean argument: false when the call leaves it out.
struct Flag {
  bool on = false;
};

// Arguments of one call, converted to their types in the table's order.
class Args {
 public:
  using Value = std::variant<std::string, std::int64_t, bool, Flag>;
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}
  template <class T>
  const T& get(std::size_t i) const {
    return std::get<T>(values_.at(i));
  }

 private:
  std::vector<Value> values_;
};

using CommandBody = std::function<Result<ordered_json>(Context&, const Args&)>;

struct CommandEntry {
  std::string_view name;
  bool synchronous;  // answered on the calling thread before dispatch() returns
  std::vector<ArgEntry> args;
  CommandBody body;
  std::string result_type;  // the result's shape in TypeScript, for the page's generated bindings
};

// The program's commands, by exact, case-sensitive name.
const std::vector<CommandEntry>& command_table();

struct Answer {
  bool ok = false;
  ordered_json value;                   // the result when ok
  std::string error;                    // the message otherwise
  ErrorCode code = ErrorCode::General;  // what callers recognise the failure by
};

// A failed answer: the failure's message and code.
inline Answer failed_answer(const Failure& failure) {
  return Answer{false, nullptr, failure.message, failure.code};
}

using Reply = std::function<void(Answer)>;

// Takes each argument in the table's order; the first missing or mistyped one fails the call
// with a message naming the argument and the command.
Result<Args> extract_args(const CommandEntry& entry, const json& args);

class Dispatcher {
 public:
  Dispatcher(Context context, TaskRunner& runner) : context_(context), runner_(runner) {}

  // Answers exactly once through reply: at once for unknown names and synchronous commands,
  // from the call's own task thread otherwise.
  void dispatch(const std::string& command, json args, Reply reply);

 private:
  Context context_;
  TaskRunner& runner_;
};

std::string unknown_command_message(std::string_view name);

}  // namespace tarnwick
