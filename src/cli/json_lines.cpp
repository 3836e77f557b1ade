#include "cli/json_lines.hpp"

#include <memory>
#include <string>

namespace tarnwick {

namespace {

class AnswerWriter {
 public:
  explicit AnswerWriter(std::ostream& out) : out_(out) {}

  void write(const json& id, const Answer& answer) {
    ordered_json line;
    line["id"] = id;
    line["ok"] = answer.ok;
    if (answer.ok) {
      line["value"] = answer.value;
    } else {
      line["error"] = answer.error;
    }
    std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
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
    json call = json::parse(line, nullptr, false);
    if (call.is_discarded() || !call.is_object()) {
      writer->write(nullptr, Answer{false, nullptr, "输入行不是 JSON 对象。"});
      continue;
    }
    auto id_it = call.find("id");
    auto cmd_it = call.find("cmd");
    if (id_it == call.end() || cmd_it == call.end() || !cmd_it->is_string()) {
      writer->write(nullptr, Answer{false, nullptr, "调用缺少 \"id\" 或字符串 \"cmd\"。"});
      continue;
    }
    json id = *id_it;
    json args = json::object();
    if (auto a = call.find("args"); a != call.end()) {
      if (!a->is_object()) {
        writer->write(id, Answer{false, nullptr, "\"args\" 必须是 JSON 对象。"});
        continue;
      }
      args = *a;
    }
    dispatcher.dispatch(cmd_it->get<std::string>(), std::move(args),
                        [writer, id](Answer answer) { writer->write(id, answer); });
  }
  runner.wait_idle();
}

}  // namespace tarnwick
