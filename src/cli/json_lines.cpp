#include "cli/json_lines.hpp"

#include <memory>
#include <string>

#include "bridge/calls.hpp"

namespace tarnwick {

namespace {

class AnswerWriter {
 public:
  explicit AnswerWriter(std::ostream& out) : out_(out) {}

  void write(const json& id, const Answer& answer) {
    std::string text = answer_json(answer, id);
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

}  // namespace

void run_json_lines(Dispatcher& dispatcher, TaskRunner& runner, std::istream& in,
                    std::ostream& out) {
  // A tied input stream flushes the output before each read, outside the writer's lock; two
  // threads flushing one buffer write an answer twice.
  in.tie(nullptr);
  auto writer = std::make_shared<AnswerWriter>(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto call = parse_call(line, CallIds::Required);
    if (!call) {
      writer->write(call.error().id, Answer{false, nullptr, call.error().message});
      continue;
    }
    json id = *call->id;
    dispatcher.dispatch(call->cmd, std::move(call->args),
                        [writer, id](Answer answer) { writer->write(id, answer); });
  }
  runner.wait_idle();
}

}  // namespace tarnwick
