#include "cli/check.hpp"

#include <map>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "cli/human.hpp"
#include "commands/check.hpp"
#include "commands/clients.hpp"

namespace tarnwick::cli {

namespace {

constexpr std::string_view kUsageLine = "用法：tarnwick-cli check [CLIENT|all] [--json]";
constexpr std::string_view kRequestNotice =
    "最后一步会用配置中的密钥向中转站发送一次很短的请求（最多 1 到 16 个输出 token）。";

const std::map<std::string, std::string, std::less<>> kStepLabels = {{"files", "配置文件"},
                                                                     {"overrides", "覆盖设置"},
                                                                     {"key", "密钥状态"},
                                                                     {"model", "模型"},
                                                                     {"request", "试发请求"}};

std::string label(const std::map<std::string, std::string, std::less<>>& labels,
                  const std::string& name) {
  auto it = labels.find(name);
  return it == labels.end() ? name : it->second;
}

std::string client_names() {
  std::string names;
  for (const commands::ClientKind* kind : commands::client_kinds()) {
    names += std::string(kind->name) + "、";
  }
  return names + "all";
}

int usage(std::ostream& err, std::string_view message) {
  err << "tarnwick-cli check：" << message << '\n' << kUsageLine << '\n';
  return kUsage;
}

// Prints one client's steps; true when none of them failed.
bool print_steps(std::ostream& out, const commands::ClientKind& kind, const json& steps) {
  out << kind.texts.title << '\n';
  bool all_passed = true;
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : steps) {
    const json& ok = s["ok"];
    std::string mark = ok.is_null() ? "跳过" : ok.get<bool>() ? "通过" : "失败";
    all_passed = all_passed && (ok.is_null() || ok.get<bool>());
    rows.push_back({"  " + mark, label(kStepLabels, s["step"].get<std::string>()),
                    s["ms"].dump() + " ms", s["detail"].get<std::string>()});
  }
  print_table(out, rows);
  return all_passed;
}

}  // namespace

int run_check(std::span<const std::string> args, Dispatcher& dispatcher, std::ostream& out,
              std::ostream& err, const std::function<void()>& open_session) {
  bool json_output = false;
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsageLine
          << "\n\n检查客户端能否通过中转站工作：读取磁盘上的配置文件，查找覆盖它的环境变量，"
             "确认密钥和模型，并发送一次请求。\nCLIENT："
          << client_names() << "（默认 all）。\n"
          << kRequestNotice << "\n退出码：0 所有步骤通过，1 有步骤失败，2 用法错误。\n";
      return kDone;
    }
    if (a == "--json") {
      json_output = true;
    } else if (a.starts_with("--")) {
      return usage(err, "未知选项：" + a);
    } else {
      words.push_back(a);
    }
  }
  if (words.size() > 1) return usage(err, "多余的参数：" + words[1]);
  std::vector<const commands::ClientKind*> kinds;
  if (words.empty() || words[0] == "all") {
    kinds = commands::kinds_to_check_all();
  } else if (const commands::ClientKind* kind = commands::find_client(words[0])) {
    kinds.push_back(kind);
  } else {
    return usage(err, "未知客户端：" + words[0] + "（可用：" + client_names() + "）");
  }

  Console console(dispatcher, out, err);
  if (!json_output) err << kRequestNotice << '\n';
  // Each run is a new process: the session comes back first, so the key step can run; without
  // one that step is skipped, which is not a failure of the check.
  open_session();
  bool passed = true;
  ordered_json all = ordered_json::object();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string name(kinds[i]->name);
    Answer answer = console.call("check_client", json{{"client", name}},
                                 "正在检查 " + std::string(kinds[i]->texts.title) + "...");
    if (!answer.ok) {
      err << answer.error << '\n';
      return kFailed;
    }
    for (const auto& s : answer.value) {
      if (s["ok"] == false) passed = false;
    }
    if (json_output) {
      all[name] = answer.value;
    } else {
      if (i) out << '\n';
      print_steps(out, *kinds[i], answer.value);
    }
  }
  if (json_output) {
    const ordered_json& shown = kinds.size() == 1 ? all[std::string(kinds[0]->name)] : all;
    out << shown.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  }
  out.flush();
  return passed ? kDone : kFailed;
}

}  // namespace tarnwick::cli
