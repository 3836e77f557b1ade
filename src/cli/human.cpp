#include "cli/human.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/paths.hpp"
#include "base/rules.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "cli/check.hpp"
#include "cli/completion.hpp"
#include "cli/console.hpp"
#include "cli/request_log.hpp"
#include "cli/terminal.hpp"
#include "clientconfig/backups.hpp"
#include "clientcontrol/client_control.hpp"
#include "commands/apply.hpp"
#include "commands/check.hpp"
#include "commands/clients.hpp"
#include "commands/session.hpp"
#include "platform/secrets.hpp"
#include "relay/endpoints.hpp"
#include "relay/transport.hpp"
#include "storage/store.hpp"

namespace tarnwick::cli {

namespace {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
using commands::kSignInFirst;

using commands::ClientKind;

// "chatgpt|codex|claude-code|claude-desktop": the words apply and restore take.
const std::string& client_words() {
  static const std::string words = [] {
    std::string joined;
    for (const ClientKind* kind : commands::client_kinds()) {
      joined += (joined.empty() ? "" : "|") + std::string(kind->name);
    }
    return joined;
  }();
  return words;
}

// One line per kind: its word and what it configures, then the given tail.
std::string client_help(std::string_view tail) {
  std::string text;
  for (const ClientKind* kind : commands::client_kinds()) {
    text += std::string(kind->name) + "：" + std::string(kind->texts.help) + "\n";
  }
  return text + std::string(tail);
}

std::vector<std::string_view> client_names() {
  std::vector<std::string_view> names;
  for (const ClientKind* kind : commands::client_kinds()) names.push_back(kind->name);
  return names;
}

struct OptionEntry {
  std::string_view name;   // "--email"
  std::string_view value;  // what the value is called in help ("a|b" lists the choices); empty
                           // for a flag
  std::string_view help;
  std::string_view short_name = {};  // "-y"
};

struct Run;

struct Subcommand {
  std::string_view name;
  std::string_view usage;  // after the program's name
  std::string_view summary;
  std::string_view details;
  std::vector<OptionEntry> options;
  std::size_t min_words;
  std::size_t max_words;
  std::function<int(Run&)> body;
  std::function<std::vector<std::string_view>()> first_words = {};  // for completion
};

// Global options: taken before or after the subcommand, by every subcommand.
const OptionEntry kJsonOption{"--json", "", "以 JSON 对象输出结果（成员见 README）"};
const OptionEntry kVerboseOption{"--verbose", "",
                                 "在标准错误上显示每个请求的方法、路径、状态和耗时"};
const OptionEntry kYesOption{"--yes", "", "不再询问确认", "-y"};
const OptionEntry kHelpOption{"--help", "", "显示本帮助", "-h"};
const OptionEntry kPlatformOption{"--platform", "openai|anthropic",
                                  "平台（省略时取分组自己的平台）"};

struct Parsed {
  std::vector<std::string> words;
  std::map<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  const std::string* get(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

std::string did_you_mean(std::string_view word, const std::vector<std::string_view>& names) {
  auto near = closest_name(word, names);
  return near ? "。是不是想用 " + std::string(*near) + "？" : "。";
}

int usage_error(std::ostream& err, const Subcommand& sub, std::string_view message) {
  err << "tarnwick-cli " << sub.name << "：" << message << "\n用法：tarnwick-cli " << sub.usage
      << "\n（tarnwick-cli " << sub.name << " --help 查看说明）\n";
  return kUsage;
}

std::string option_left(const OptionEntry& o) {
  std::string left = "  ";
  if (!o.short_name.empty()) left += std::string(o.short_name) + ", ";
  left += std::string(o.name);
  if (!o.value.empty()) left += " " + std::string(o.value);
  return left;
}

void print_subcommand_help(std::ostream& out, const Subcommand& sub) {
  out << "用法：tarnwick-cli " << sub.usage << "\n\n" << sub.summary << '\n';
  if (!sub.details.empty()) out << '\n' << sub.details << '\n';
  std::vector<std::vector<std::string>> rows;
  for (const auto& o : sub.options) rows.push_back({option_left(o), std::string(o.help)});
  if (!rows.empty()) {
    out << "\n选项：\n";
    print_table(out, rows);
  }
  out << "\n全局选项：\n";
  print_table(out, {{option_left(kJsonOption), std::string(kJsonOption.help)},
                    {option_left(kVerboseOption), std::string(kVerboseOption.help)},
                    {option_left(kHelpOption), std::string(kHelpOption.help)}});
}

// A positive id (the relay's ids start at 1); nullopt for anything else.
std::optional<std::int64_t> parse_id(std::string_view text) {
  return parse_decimal(text, 1, std::numeric_limits<std::int64_t>::max());
}

// Keys as the command line shows them: the preview is the secret's last four characters
// without the bullets, empty for a short secret.
ordered_json cli_key(const ordered_json& key) {
  std::string preview = key["preview"].get<std::string>();
  if (preview.starts_with(kBullets)) preview.erase(0, kBullets.size());
  ordered_json j;
  j["id"] = key["id"];
  j["name"] = key["name"];
  j["preview"] = preview;
  j["quota"] = key["quota"];
  j["quota_used"] = key["quota_used"];
  j["expires_at"] = key["expires_at"];
  return j;
}

// "$1.00 / $10.00", or the used amount and "不限额度" when the key has no limit.
std::string key_spend(const json& key) {
  double quota = key["quota"].get<double>();
  std::string used = format_usd(key["quota_used"].get<double>());
  return quota > 0 ? used + " / " + format_usd(quota) : used + " / 不限额度";
}

std::string key_expiry(const json& key) {
  return key["expires_at"].is_string() ? shown(key["expires_at"].get<std::string>()) : "不过期";
}

std::string key_label(const json& key) {
  return "#" + key["id"].dump() + " " + shown(key["name"].get<std::string>()) + " " +
         key["preview"].get<std::string>();
}

std::string group_platform(const json& group) {
  return ascii_lower(trim_unicode_space(group["platform"].get<std::string>()));
}

// The copies as the list_backups command gives them; none when they cannot be listed, which the
// command that asks for them reports itself when it matters.
ordered_json copies_now(Console& io) {
  Answer listed = io.call("list_backups", json::object(), "");
  return listed.ok && listed.value.is_array() ? listed.value : ordered_json::array();
}

// Copies taken while a command ran: those not in the listing from before it.
ordered_json copies_since(Console& io, const std::set<std::int64_t>& before) {
  ordered_json made = ordered_json::array();
  for (const auto& copy : copies_now(io)) {
    if (!before.contains(copy["id"].get<std::int64_t>())) made.push_back(copy);
  }
  return made;
}

std::set<std::int64_t> copy_ids(Console& io) {
  std::set<std::int64_t> ids;
  for (const auto& copy : copies_now(io)) ids.insert(copy["id"].get<std::int64_t>());
  return ids;
}

}  // namespace

std::string cli_wording(ErrorCode code, const std::string& message, const WordingHints& hints) {
  const std::string& group = hints.group;
  const std::string& key = hints.key;
  switch (code) {
    case ErrorCode::SignInFirst:
      return "请先登录（tarnwick-cli login）。";
    case ErrorCode::SessionExpired:
      return "登录会话已失效，请重新登录（tarnwick-cli login）。";
    case ErrorCode::GroupUnavailable:
      return "分组 " + group +
             " 不存在、不可用或不属于该客户端的平台（tarnwick-cli groups 查看）。";
    case ErrorCode::KeyUnavailable:
      return "密钥 " + key + " 不属于分组 " + group + " 或已不可用（tarnwick-cli keys " + group +
             " 查看）。";
    case ErrorCode::NewKeyUnusable:
      return "新建密钥不可用，请用 tarnwick-cli keys " + group + " 查看后重试。";
    case ErrorCode::ModelUnavailable:
      return "所选模型已不可用（tarnwick-cli models " + group + " " + key + " 查看）。";
    case ErrorCode::InvalidModel:
      return "模型名称无效（tarnwick-cli models " + group + " " + key + " 查看可用模型）。";
    case ErrorCode::NoConnection:
      if (hints.relay_host.empty()) break;
      return "无法连接到中转站 " + hints.relay_host + "，请检查网络后重试。";
    case ErrorCode::General:
    case ErrorCode::NoModels:
    case ErrorCode::RuntimeUnavailable:
      break;
  }
  return message;
}

namespace {

enum class Resign { Done, NoneSaved, Failed };

struct Run {
  const Subcommand& sub;
  Parsed parsed;
  Console& io;
  Frontend& fe;
  bool signed_in_again = false;
  // Used in the hints that name the next command to run.
  std::string group_hint = "分组ID";
  std::string key_hint = "密钥ID";

  bool json_output() const { return parsed.has("--json"); }

  int usage(std::string_view message) { return usage_error(io.err, sub, message); }

  // Prints the failure in words for this command line.
  int failed(const std::string& message, ErrorCode code = ErrorCode::General) {
    io.err << shown(cli_wording(code, message,
                                {group_hint, key_hint, url_host(fe.settings.service_root)}))
           << '\n';
    return kFailed;
  }

  int failed(const Answer& answer) { return failed(answer.error, answer.code); }

  // The command's value, or nullopt once its message is on stderr.
  std::optional<ordered_json> call(std::string_view command, json args, std::string_view status) {
    Answer answer = io.call(command, std::move(args), status);
    if (!answer.ok) {
      failed(answer);
      return std::nullopt;
    }
    return std::move(answer.value);
  }

  // Signs in with the remembered e-mail and password, saying so on stderr; the account, or
  // nullopt with why in resign.
  std::optional<ordered_json> sign_in_with_saved(Resign& resign, std::string_view why = "") {
    Answer saved = io.call("get_saved_credentials", json::object(), "");
    if (!saved.ok) {
      failed(saved);
      resign = Resign::Failed;
      return std::nullopt;
    }
    if (!saved.value.is_object()) {
      resign = Resign::NoneSaved;
      return std::nullopt;
    }
    std::string email = saved.value["email"].get<std::string>();
    io.err << why << "正在用保存的邮箱和密码重新登录（" << shown(email) << "）...\n";
    auto account = call(
        "login",
        json{
            {"email", email}, {"password", saved.value["password"]}, {"rememberCredentials", true}},
        "正在登录...");
    resign = account ? Resign::Done : Resign::Failed;
    return account;
  }

  // Each run is a new process: the stored session goes into the slot as it is, and the first
  // request that needs it renews it when the relay asks for that. Without one, the remembered
  // e-mail and password sign in. required false: nobody signed in is said by the caller.
  bool session_ready(bool required = true) {
    {
      auto guard = fe.state.lock_session();
      if (!guard.slot()) {
        auto stored = store::load_session();
        if (!stored) {
          failed(stored.error().message);
          return false;
        }
        if (stored->has_value()) {
          guard.slot() = std::move(**stored);
          guard.slot()->save_pending = false;
        }
      }
      if (guard.slot()) return true;
    }
    Resign resign = Resign::Failed;
    if (sign_in_with_saved(resign)) return true;
    if (resign == Resign::NoneSaved && required) failed(kSignInFirst, ErrorCode::SignInFirst);
    return false;
  }

  // A command that needs the session; when the session can no longer be renewed, signs in once
  // with the remembered pair and repeats the command. The answer as it came.
  Answer relay_answer(std::string_view command, const json& args, std::string_view status) {
    Answer answer = io.call(command, args, status);
    if (answer.ok || answer.code != ErrorCode::SessionExpired || signed_in_again) return answer;
    signed_in_again = true;
    Resign resign = Resign::Failed;
    if (!sign_in_with_saved(resign, "登录会话已失效，")) {
      // Its message is printed already; the caller prints nothing more.
      if (resign == Resign::Failed) answer.error.clear();
      return answer;
    }
    return io.call(command, args, status);
  }

  std::optional<ordered_json> relay_call(std::string_view command, const json& args,
                                         std::string_view status) {
    Answer answer = relay_answer(command, args, status);
    if (!answer.ok) {
      if (!answer.error.empty()) failed(answer);
      return std::nullopt;
    }
    return std::move(answer.value);
  }

  int done(const ordered_json& value, const std::function<void()>& human) {
    if (json_output()) {
      io.out << value.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    } else {
      human();
    }
    io.out.flush();
    return kDone;
  }

  // An id word or option: nullopt after a usage error was printed.
  std::optional<std::int64_t> id_from(const std::string& text, std::string_view what) {
    auto id = parse_id(text);
    if (!id) usage(std::string(what) + " ID 应为正整数：" + shown(text));
    return id;
  }

  // --platform when given, checked before anything is sent; "" when absent. nullopt after a
  // usage error was printed.
  std::optional<std::string> platform_option() {
    const std::string* p = parsed.get("--platform");
    if (!p) return std::string();
    if (*p != "openai" && *p != "anthropic") {
      usage("--platform 只能是 openai 或 anthropic。");
      return std::nullopt;
    }
    return *p;
  }

  // The group as the relay lists it for this account; nullopt once the failure is printed.
  std::optional<ordered_json> find_group(std::int64_t id) {
    auto all = relay_call("list_available_groups", json::object(), "正在加载分组...");
    if (!all) return std::nullopt;
    for (const auto& g : *all) {
      if (g["id"] == id) return g;
    }
    failed("分组 " + std::to_string(id) + " 不存在或当前账户不可用（tarnwick-cli groups 查看）。");
    return std::nullopt;
  }

  // The platform a group's keys are for, from --platform or from the group itself.
  std::optional<std::string> platform_of_group(std::int64_t group, const std::string& given) {
    if (!given.empty()) return given;
    auto found = find_group(group);
    if (!found) return std::nullopt;
    std::string platform = group_platform(*found);
    if (platform != "openai" && platform != "anthropic") {
      failed("分组 " + std::to_string(group) + " 的平台“" +
             (*found)["platform"].get<std::string>() + "”不受支持：只支持 openai 和 anthropic。");
      return std::nullopt;
    }
    return platform;
  }
};

void print_account(std::ostream& out, const json& account) {
  out << "账户：" << shown(account["email"].get<std::string>()) << "\n余额："
      << format_usd(account["balance"].get<double>()) << '\n';
}

void print_keys(std::ostream& out, const json& keys) {
  std::vector<std::vector<std::string>> rows{{"ID", "名称", "密钥", "已用 / 额度", "到期"}};
  for (const auto& k : keys) {
    rows.push_back({k["id"].dump(), shown(k["name"].get<std::string>()),
                    k["preview"].get<std::string>(), key_spend(k), key_expiry(k)});
  }
  print_table(out, rows);
}

ordered_json cli_keys(const ordered_json& keys) {
  ordered_json list = ordered_json::array();
  for (const auto& k : keys) list.push_back(cli_key(k));
  return list;
}

int login(Run& run) {
  bool from_stdin = run.parsed.has("--password-stdin");
  Answer saved = run.io.call("get_saved_credentials", json::object(), "");
  std::optional<std::pair<std::string, std::string>> remembered;
  if (saved.ok && saved.value.is_object()) {
    remembered.emplace(saved.value["email"].get<std::string>(),
                       saved.value["password"].get<std::string>());
  }
  std::string email;
  if (const std::string* e = run.parsed.get("--email")) {
    email = *e;
  } else if (run.io.interactive() && !from_stdin) {
    // The window fills the form with the remembered address; here it is the default answer.
    std::string known = remembered ? remembered->first : "";
    auto typed = run.io.ask(known.empty() ? "邮箱：" : "邮箱（回车使用 " + shown(known) + "）：");
    if (!typed) return run.failed("已取消。");
    email = trim_unicode_space(*typed).empty() ? known : *typed;
  } else if (remembered && !from_stdin) {
    email = remembered->first;
  } else {
    return run.usage("缺少 --email。");
  }
  email = trim_unicode_space(email);
  bool remember = run.parsed.has("--remember");
  bool saved_password = false;
  std::optional<std::string> password;
  if (from_stdin) {
    password = read_stdin_line();
    if (!password) return run.usage("--password-stdin 未读到密码。");
  } else if (remembered && remembered->first == email) {
    run.io.err << "使用本机保存的密码登录 " << shown(email) << "。\n";
    password = remembered->second;
    saved_password = true;
    remember = true;  // the pair stays remembered, as the window's ticked box keeps it
  } else if (run.io.interactive()) {
    password = run.io.ask("密码：", true);
    if (!password) return run.failed("已取消。");
  } else {
    return run.usage("缺少密码：请在终端中运行，或用 --password-stdin 从标准输入读取。");
  }
  // Bytes from a terminal may not be UTF-8, and the relay takes text only.
  if (email.empty() || password->empty() || !is_valid_utf8(email) || !is_valid_utf8(*password)) {
    return run.failed("请输入邮箱和密码。");
  }
  auto sign_in = [&] {
    return run.io.call(
        "login", json{{"email", email}, {"password", *password}, {"rememberCredentials", remember}},
        "正在登录...");
  };
  Answer account = sign_in();
  if (!account.ok && saved_password && run.io.interactive()) {
    // The saved password may be an old one: ask for the current one.
    run.io.err << shown(account.error) << '\n';
    password = run.io.ask("密码：", true);
    if (!password) return run.failed("已取消。");
    account = sign_in();
  }
  platform::wipe(*password);
  if (!account.ok) return run.failed(account);
  return run.done(account.value, [&] {
    run.io.out << "已连接到账户。\n";
    print_account(run.io.out, account.value);
  });
}

ordered_json status_json(const ordered_json& account) {
  ordered_json j;
  j["signed_in"] = !account.is_null();
  j["email"] = account.is_null() ? ordered_json(nullptr) : account["email"];
  j["balance"] = account.is_null() ? ordered_json(nullptr) : account["balance"];
  return j;
}

// The one subcommand that asks the relay who is signed in.
int status(Run& run) {
  auto account = run.call("restore_session", json::object(), "正在连接...");
  if (!account) return kFailed;
  if (account->is_null()) {
    Resign resign = Resign::Failed;
    if (auto again = run.sign_in_with_saved(resign)) {
      account = std::move(again);
    } else if (resign == Resign::Failed) {
      return kFailed;
    }
  }
  int code = run.done(status_json(*account), [&] {
    if (account->is_null()) {
      run.io.out << "未登录。\n";
    } else {
      print_account(run.io.out, *account);
    }
  });
  return account->is_null() ? kFailed : code;
}

int logout(Run& run) {
  if (!run.call("logout", json::object(), "正在退出...")) return kFailed;
  return run.done(ordered_json{{"signed_out", true}}, [&] { run.io.out << "已退出登录。\n"; });
}

ordered_json groups_for(const ordered_json& all, std::string_view platform) {
  ordered_json kept = ordered_json::array();
  for (const auto& g : all) {
    if (platform.empty() || group_platform(g) == platform) kept.push_back(g);
  }
  return kept;
}

int groups(Run& run) {
  auto platform = run.platform_option();
  if (!platform) return kUsage;
  if (!run.session_ready()) return kFailed;
  auto all = run.relay_call("list_available_groups", json::object(), "正在加载分组...");
  if (!all) return kFailed;
  ordered_json kept = groups_for(*all, *platform);
  return run.done(ordered_json{{"groups", kept}}, [&] {
    if (kept.empty()) {
      run.io.out << "没有可用的密钥分组。\n";
      return;
    }
    std::vector<std::vector<std::string>> rows{{"ID", "名称", "平台"}};
    for (const auto& g : kept) {
      rows.push_back({g["id"].dump(), shown(g["name"].get<std::string>()),
                      shown(g["platform"].get<std::string>())});
    }
    print_table(run.io.out, rows);
  });
}

int keys(Run& run) {
  auto group = run.id_from(run.parsed.words[0], "分组");
  if (!group) return kUsage;
  run.group_hint = std::to_string(*group);
  if (!run.session_ready()) return kFailed;
  auto list = run.relay_call("list_group_keys", json{{"groupId", *group}}, "正在加载密钥...");
  if (!list) return kFailed;
  // An empty list may mean the group is not there at all: only then ask for the groups.
  if (list->empty() && !run.find_group(*group)) return kFailed;
  ordered_json result{{"group", *group}, {"keys", cli_keys(*list)}};
  return run.done(result, [&] {
    if (list->empty()) {
      run.io.out << "该分组没有可用的 API 密钥（tarnwick-cli create-key " << *group
                 << " 创建默认密钥）。\n";
    } else {
      print_keys(run.io.out, *list);
    }
  });
}

int models(Run& run) {
  auto group = run.id_from(run.parsed.words[0], "分组");
  if (!group) return kUsage;
  auto key = run.id_from(run.parsed.words[1], "密钥");
  if (!key) return kUsage;
  auto given = run.platform_option();
  if (!given) return kUsage;
  run.group_hint = std::to_string(*group);
  run.key_hint = std::to_string(*key);
  if (!run.session_ready()) return kFailed;
  auto platform = run.platform_of_group(*group, *given);
  if (!platform) return kFailed;
  auto list = run.relay_call("list_models",
                             json{{"groupId", *group}, {"keyId", *key}, {"platform", *platform}},
                             "正在获取模型...");
  if (!list) return kFailed;
  ordered_json result{{"group", *group}, {"key", *key}, {"platform", *platform}, {"models", *list}};
  return run.done(result, [&] {
    for (const auto& m : *list) run.io.out << shown(m.get<std::string>()) << '\n';
  });
}

int create_key(Run& run) {
  auto group = run.id_from(run.parsed.words[0], "分组");
  if (!group) return kUsage;
  auto given = run.platform_option();
  if (!given) return kUsage;
  run.group_hint = std::to_string(*group);
  if (!run.session_ready()) return kFailed;
  auto platform = run.platform_of_group(*group, *given);
  if (!platform) return kFailed;
  auto made = run.relay_call("create_group_key", json{{"groupId", *group}, {"platform", *platform}},
                             "正在创建密钥...");
  if (!made) return kFailed;
  ordered_json result{{"key", cli_key((*made)["key"])}, {"key_created", (*made)["key_created"]}};
  return run.done(result, [&] {
    run.io.out << ((*made)["key_created"].get<bool>() ? "已创建“" : "已存在“") << kDefaultKeyName
               << "”密钥。\n";
    print_keys(run.io.out, json::array({(*made)["key"]}));
  });
}

// A choice not given on the command line is asked from a numbered list (apply has checked that
// stdin is a terminal then). nullopt once the failure is printed, with its exit code in exit.
std::optional<std::int64_t> pick_group(Run& run, const ClientKind& client, int& exit) {
  if (const std::string* given = run.parsed.get("--group")) return parse_id(*given);
  auto all = run.relay_call("list_available_groups", json::object(), "正在加载分组...");
  if (!all) {
    exit = kFailed;
    return std::nullopt;
  }
  ordered_json offered = groups_for(*all, client.platform);
  if (offered.empty()) {
    exit = run.failed("当前账户没有可用的 " + std::string(client.texts.platform_label) +
                      " 密钥分组，请先在中转站后台配置分组权限。");
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const auto& g : offered)
    items.push_back(shown(g["name"].get<std::string>()) + " (#" + g["id"].dump() + ")");
  auto chosen = run.io.choose("选择密钥分组：", items, std::nullopt);
  if (!chosen) {
    exit = run.failed("已取消。");
    return std::nullopt;
  }
  return offered[*chosen]["id"].get<std::int64_t>();
}

std::optional<std::int64_t> pick_key(Run& run, std::int64_t group, int& exit) {
  if (const std::string* given = run.parsed.get("--key")) return parse_id(*given);
  auto keys = run.relay_call("list_group_keys", json{{"groupId", group}}, "正在加载密钥...");
  if (!keys) {
    exit = kFailed;
    return std::nullopt;
  }
  if (keys->empty()) {
    exit = run.failed("该分组没有可用的 API 密钥，请先创建密钥：tarnwick-cli create-key " +
                      std::to_string(group));
    return std::nullopt;
  }
  // The window's rule: the default key when the group has one, else the first.
  std::size_t preselected = 0;
  for (std::size_t i = 0; i < keys->size(); ++i) {
    if ((*keys)[i]["name"] == kDefaultKeyName) {
      preselected = i;
      break;
    }
  }
  std::vector<std::string> items;
  for (const auto& k : *keys) items.push_back(key_label(k));
  auto chosen = run.io.choose("选择 API 密钥：", items, preselected);
  if (!chosen) {
    exit = run.failed("已取消。");
    return std::nullopt;
  }
  return (*keys)[*chosen]["id"].get<std::int64_t>();
}

// "密钥 7 不提供模型 x，可用的模型：…", a usage error. exit holds its code.
void model_not_offered(Run& run, std::int64_t key, const std::string& model,
                       const ordered_json& offered, int& exit) {
  std::string list;
  for (const auto& m : offered) list += "\n  " + shown(m.get<std::string>());
  exit = run.usage("密钥 " + std::to_string(key) + " 不提供模型 " + shown(model) +
                   "，可用的模型：" + list);
}

// The model picked from the key's models (--model is checked by the apply command itself).
// nullopt once the failure is printed, with its exit code in exit.
std::optional<std::string> pick_model(Run& run, const ClientKind& client, std::int64_t group,
                                      std::int64_t key, int& exit) {
  if (const std::string* given = run.parsed.get("--model")) return trim_unicode_space(*given);
  auto listed = run.relay_call(
      "list_models", json{{"groupId", group}, {"keyId", key}, {"platform", client.platform}},
      "正在获取模型...");
  exit = kFailed;
  if (!listed) return std::nullopt;
  // The window's rule: the first model the key offers.
  std::vector<std::string> labels;
  for (const auto& m : *listed) labels.push_back(shown(m.get<std::string>()));
  auto chosen = run.io.choose("选择模型：", labels, 0);
  if (!chosen) {
    run.failed("已取消。");
    return std::nullopt;
  }
  return (*listed)[*chosen].get<std::string>();
}

// Before a command that closes a desktop app: the window's text, then yes or no.
bool confirmed(Run& run, std::string_view text, int& exit) {
  if (text.empty() || run.parsed.has("--yes")) return true;
  if (!run.io.interactive()) {
    run.io.err << text << '\n';
    exit = run.usage("需要确认：在终端中运行，或加 --yes。");
    return false;
  }
  if (!run.io.confirm(text)) {
    exit = run.failed("已取消。");
    return false;
  }
  return true;
}

// The copies a command took, kept to the files it says it wrote when it says which.
ordered_json copies_of(const ordered_json& copies, const ordered_json& files) {
  if (!files.is_array()) return copies;
  ordered_json kept = ordered_json::array();
  for (const auto& c : copies) {
    for (const auto& f : files) {
      if (f == c["file"]) {
        kept.push_back(c);
        break;
      }
    }
  }
  return kept;
}

// "config.toml 的原有内容已保存为副本 3（tarnwick-cli backups restore 3）"
void print_copies(std::ostream& out, const ordered_json& copies) {
  for (const auto& c : copies) {
    std::string id = c["id"].dump();
    std::string name = path_to_utf8(path_from_utf8(c["file"].get<std::string>()).filename());
    out << shown(name) << " 的原有内容已保存为副本 " << id << "（tarnwick-cli backups restore "
        << id << "）\n";
  }
}

std::string launch_error_of(const ordered_json& result) {
  if (!result.is_object() || !result.contains("launch_error")) return "";
  const auto& e = result["launch_error"];
  return e.is_string() ? e.get<std::string>() : "";
}

// A desktop app that is not there ends the apply before anything is asked or sent; the kind
// that writes the same files without the app is named as the way to go on.
bool app_installed(Run& run, const ClientKind& client) {
  auto found = find_client_app(*client.app);
  if (found) return true;
  std::string message = found.error().message;
  for (const ClientKind* other : commands::client_kinds()) {
    if (other->writer.files == client.writer.files && !other->app) {
      message += "只使用 " + std::string(other->texts.title) + " 时请用 tarnwick-cli apply " +
                 std::string(other->name) + "，不需要 " + std::string(client.texts.title) +
                 " 客户端。";
    }
  }
  run.failed(message);
  return false;
}

int apply(Run& run) {
  const ClientKind* client = commands::find_client(run.parsed.words[0]);
  if (!client) {
    return run.usage("未知客户端：" + shown(run.parsed.words[0]) +
                     did_you_mean(run.parsed.words[0], client_names()));
  }
  for (const char* option : {"--group", "--key", "--model"}) {
    const std::string* v = run.parsed.get(option);
    if (!v && !run.io.interactive()) return run.usage("缺少 " + std::string(option) + "。");
    if (v && option != std::string_view("--model") && !parse_id(*v)) {
      return run.usage(std::string(option) + " 应为正整数 ID：" + shown(*v));
    }
  }
  int exit = kFailed;
  // Without a terminal the missing confirmation is a usage error before anything is sent.
  if (!run.io.interactive() && !confirmed(run, client->texts.restart_notice, exit)) return exit;
  if (client->app && !app_installed(run, *client)) return kFailed;
  if (!run.session_ready()) return kFailed;
  auto group = pick_group(run, *client, exit);
  if (!group) return exit;
  run.group_hint = std::to_string(*group);
  auto key = pick_key(run, *group, exit);
  if (!key) return exit;
  run.key_hint = std::to_string(*key);
  auto model = pick_model(run, *client, *group, *key, exit);
  if (!model) return exit;
  if (!is_valid_model_id(*model)) return run.failed(kInvalidModel, ErrorCode::InvalidModel);
  if (!confirmed(run, client->texts.restart_notice, exit)) return exit;
  auto before = copy_ids(run.io);
  // A model given on the command line must be one of the key's models when the relay lists any;
  // the apply checks it with the key it fetches, before anything is written.
  const bool given = run.parsed.has("--model");
  Answer applied = run.relay_answer(
      client->apply_command,
      json{{"groupId", *group}, {"keyId", *key}, {"model", *model}, {"offeredModel", given}},
      client->texts.applying);
  if (!applied.ok && given && applied.code == ErrorCode::ModelUnavailable) {
    auto offered = run.relay_call(
        "list_models", json{{"groupId", *group}, {"keyId", *key}, {"platform", client->platform}},
        "正在获取模型...");
    if (!offered) return kFailed;
    model_not_offered(run, *key, *model, *offered, exit);
    return exit;
  }
  if (!applied.ok) {
    if (!applied.error.empty()) run.failed(applied);
    return kFailed;
  }
  auto result = std::optional<ordered_json>(std::move(applied.value));
  const ordered_json files = result->contains("files") ? (*result)["files"] : ordered_json::array();
  auto copies =
      copies_of(copies_since(run.io, before), result->contains("files") ? files : ordered_json());
  std::string launch_error = launch_error_of(*result);
  ordered_json out;
  out["client"] = client->name;
  out["group"] = *group;
  out["key"] = cli_key((*result)["key"]);
  out["model"] = *model;
  out["balance"] = (*result)["balance"];
  out["files"] = files;
  out["copies"] = copies;
  out["launch_error"] = launch_error.empty() ? ordered_json(nullptr) : ordered_json(launch_error);
  return run.done(out, [&] {
    if (!launch_error.empty()) {
      run.io.err << "配置已保存，但客户端未能按新配置启动：" << shown(launch_error) << '\n';
    } else {
      run.io.out << client->texts.applied << '\n';
    }
    run.io.out << "密钥：" << key_label((*result)["key"]) << "\n模型：" << shown(*model)
               << "\n余额：" << format_usd((*result)["balance"].get<double>()) << '\n';
    for (const auto& f : files) run.io.out << "已写入 " << shown(f.get<std::string>()) << '\n';
    print_copies(run.io.out, copies);
  });
}

int restore(Run& run) {
  const ClientKind* client = commands::find_client(run.parsed.words[0]);
  if (!client) {
    return run.usage("未知客户端：" + shown(run.parsed.words[0]) +
                     did_you_mean(run.parsed.words[0], client_names()));
  }
  int exit = kFailed;
  // Only a restore that closes a desktop app asks first; the others change files alone, and a
  // copy keeps whatever of the user's they replace.
  if (client->app && !confirmed(run, client->texts.restore_confirm, exit)) return exit;
  auto before = copy_ids(run.io);
  auto result = run.call(client->restore_command, json::object(), client->texts.restoring);
  if (!result) return kFailed;
  auto copies = copies_since(run.io, before);
  bool changed = result->is_boolean() ? result->get<bool>() : true;
  std::string launch_error = launch_error_of(*result);
  ordered_json out;
  out["client"] = client->name;
  out["changed"] = changed;
  out["copies"] = copies;
  out["launch_error"] = launch_error.empty() ? ordered_json(nullptr) : ordered_json(launch_error);
  return run.done(out, [&] {
    if (!launch_error.empty()) {
      run.io.err << client->texts.restore_launch_failed << shown(launch_error) << '\n';
    } else {
      run.io.out << (changed ? client->texts.restored : client->texts.nothing_to_restore) << '\n';
    }
    print_copies(run.io.out, copies);
  });
}

int purchase(Run& run) {
  std::string url = run.fe.settings.purchase_url();
  return run.done(ordered_json{{"url", url}}, [&] { run.io.out << url << '\n'; });
}

std::string two_digits(int v) {
  return (v < 10 ? "0" : "") + std::to_string(v);
}

// The list keeps UTC ("2026-12-25T04:16:37Z"), the same on every machine; people read their own
// time. A copy whose record holds no usable time has none.
std::string local_time_text(const json& utc) {
  int y, mo, d, h, mi, sec;
  if (!utc.is_string() || std::sscanf(utc.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo,
                                      &d, &h, &mi, &sec) != 6) {
    return "未知";
  }
  using namespace std::chrono;
  auto day = sys_days{year{y} / month{static_cast<unsigned>(mo)} / static_cast<unsigned>(d)};
  auto at = day + hours{h} + minutes{mi} + seconds{sec};
  std::tm t = local_time(at.time_since_epoch().count());
  return std::to_string(t.tm_year + 1900) + "-" + two_digits(t.tm_mon + 1) + "-" +
         two_digits(t.tm_mday) + " " + two_digits(t.tm_hour) + ":" + two_digits(t.tm_min) + ":" +
         two_digits(t.tm_sec);
}

int list_backups(Run& run) {
  auto copies = run.call("list_backups", json::object(), "");
  if (!copies) return kFailed;
  return run.done(ordered_json{{"copies", *copies}}, [&] {
    if (copies->empty()) {
      run.io.out << "没有备份。\n";
      return;
    }
    std::vector<std::vector<std::string>> rows{{"ID", "客户端", "文件", "时间", "大小"}};
    for (const auto& copy : *copies) {
      rows.push_back({copy["id"].dump(), shown(copy["client"].get<std::string>()),
                      shown(copy["file"].get<std::string>()), local_time_text(copy["time"]),
                      copy["size"].dump() + " 字节"});
    }
    print_table(run.io.out, rows);
  });
}

int backups_command(Run& run) {
  if (run.parsed.words.empty()) {
    if (run.parsed.has("--yes")) return run.usage("--yes 只用于 backups restore。");
    return list_backups(run);
  }
  if (run.parsed.words[0] != "restore") {
    return run.usage("未知操作：" + shown(run.parsed.words[0]) +
                     did_you_mean(run.parsed.words[0], {"restore"}));
  }
  if (run.parsed.words.size() != 2) return run.usage("缺少备份 ID。");
  auto id = run.id_from(run.parsed.words[1], "备份");
  if (!id) return kUsage;
  auto listed = run.call("list_backups", json::object(), "");
  if (!listed) return kFailed;
  std::optional<ordered_json> copy;
  for (const auto& c : *listed) {
    if (c["id"] == *id) copy = c;
  }
  if (!copy) return run.failed(std::string(backups::kNoCopyMessage));
  // What is there now, so the user sees what the copy replaces.
  const std::string file = (*copy)["file"].get<std::string>();
  std::error_code ec;
  auto now_size = std::filesystem::file_size(path_from_utf8(file), ec);
  std::string now = ec ? "该文件目前不存在" : "当前 " + std::to_string(now_size) + " 字节";
  std::string what = "将用备份 " + (*copy)["id"].dump() + "（" +
                     shown((*copy)["client"].get<std::string>()) + "，" +
                     local_time_text((*copy)["time"]) + " 保存，" + (*copy)["size"].dump() +
                     " 字节）替换 " + shown(file) + "（" + now + "）。是否继续？";
  int exit = kFailed;
  if (!confirmed(run, what, exit)) return exit;
  auto before = copy_ids(run.io);
  auto restored = run.call("restore_backup", json{{"id", *id}}, "正在恢复备份...");
  if (!restored) return kFailed;
  auto kept = copies_since(run.io, before);
  ordered_json out{{"restored", *restored}, {"copies", kept}};
  return run.done(out, [&] {
    run.io.out << "已将备份 " << (*restored)["id"].dump() << " 恢复到 "
               << shown((*restored)["file"].get<std::string>()) << "。\n";
    print_copies(run.io.out, kept);
  });
}

// The words check takes: every kind's name, and all.
std::vector<std::string_view> check_words() {
  auto words = client_names();
  words.push_back("all");
  return words;
}

int check(Run& run) {
  std::vector<const ClientKind*> kinds = commands::kinds_to_check_all();
  if (!run.parsed.words.empty() && run.parsed.words[0] != "all") {
    const std::string& word = run.parsed.words[0];
    const ClientKind* one = commands::find_client(word);
    if (!one) return run.usage("未知客户端：" + shown(word) + did_you_mean(word, check_words()));
    kinds = {one};
  }
  // The session as every other subcommand has it: renewed, or signed in again with the saved
  // password when it can no longer be; nobody signed in only skips the key step.
  if (run.session_ready(false)) run.relay_answer("refresh_balance", json::object(), "正在连接...");
  return run_check(kinds, run.io, run.json_output());
}

int forget(Run& run) {
  // The copies are the only way back to what the clients' files held before Tarnwick.
  std::size_t copies = copies_now(run.io).size();
  std::string text =
      "将退出登录，并删除 Tarnwick 在本机保存的全部数据：登录会话、保存的邮箱和密码、已配置密钥的"
      "记录、客户端文件的副本（" +
      std::to_string(copies) +
      " 份）和窗口的网页数据。\n"
      "客户端的配置文件不会改动，仍指向中转站；副本删除后无法再放回。需要撤销配置的，请先运行 "
      "tarnwick-cli restore " +
      client_words() + "（或 tarnwick-cli backups restore ID）。\n是否继续？";
  int exit = kFailed;
  if (!confirmed(run, text, exit)) return exit;
  if (!run.call("forget_local_data", json::object(), "正在清除本机数据...")) return kFailed;
  return run.done(ordered_json{{"forgotten", true}},
                  [&] { run.io.out << "已清除 Tarnwick 在本机保存的数据。\n"; });
}

int version(Run& run) {
  return run.done(ordered_json{{"version", TARNWICK_VERSION}},
                  [&] { run.io.out << "tarnwick-cli " << TARNWICK_VERSION << '\n'; });
}

int completion(Run& run);

const std::vector<Subcommand>& subcommands() {
  static const std::string apply_usage =
      "apply " + client_words() + " [--group G] [--key K] [--model M] [--yes]";
  static const std::string apply_details = client_help(
      "在终端中未给出的选项会以编号列表询问（默认选中“" + std::string(kDefaultKeyName) +
      "”密钥和第一个模型）；\n"
      "不在终端中运行时，缺少选项即为用法错误。--model 须是该密钥可用的模型（中转站列出时）。\n"
      "完成后列出写入的文件，以及保存原有内容的副本（tarnwick-cli backups restore ID 可放回）。");
  static const std::string create_key_summary =
      "在分组 GROUP 中创建默认密钥“" + std::string(kDefaultKeyName) + "”；已有则直接使用。";
  static const std::string restore_usage = "restore " + client_words() + " [--yes]";
  static const std::string restore_details = client_help(
      "restore 撤销 apply 的配置：移除 Tarnwick 写入的设置，放回 apply 之前原有的值，"
      "之后用户自己改过的设置保持不变；chatgpt 与 codex 另外清除登录信息（删除 auth.json，"
      "设置 cli_auth_credentials_store = \"file\"），claude-desktop 移除 Tarnwick 配置。\n"
      "会关闭桌面客户端时先询问确认（--yes 跳过）。");
  static const std::string check_usage = "check [" + client_words() + "|all]";
  static const std::string check_help = check_details();
  static const std::vector<Subcommand> table = {
      {"login",
       "login [--email 邮箱] [--remember] [--password-stdin]",
       "登录中转站账户。",
       "在终端中运行时会询问密码（输入不回显）；否则用 --password-stdin 从标准输入读取一行密码。\n"
       "本机保存了该邮箱的密码时（--remember），直接用它登录，不再询问；不给 --email "
       "时用保存的邮箱。",
       {{"--email", "邮箱", "账户邮箱（终端中可省略，届时询问）"},
        {"--remember", "", "在本机加密保存邮箱和密码，会话失效时自动用它重新登录"},
        {"--password-stdin", "", "从标准输入读取密码"}},
       0,
       0,
       login},
      {"status", "status", "显示当前账户和余额；未登录时退出码为 1。", "", {}, 0, 0, status},
      {"logout", "logout", "退出登录，并忘记保存的邮箱和密码。", "", {}, 0, 0, logout},
      {"forget",
       "forget [--yes]",
       "退出登录，并删除 Tarnwick 在本机保存的全部数据。",
       "删除登录会话、保存的邮箱和密码、已配置密钥的记录、Velloro/backups 中的副本和窗口的网页数据"
       "（com.brivane.velloro）；\n"
       "客户端的配置文件不会改动，请先用 restore 撤销。Tarnwick 窗口运行时不能清除（可在窗口的"
       "登录页清除）。\n先询问确认（--yes 跳过）。",
       {kYesOption},
       0,
       0,
       forget},
      {"groups",
       "groups [--platform openai|anthropic]",
       "列出账户可用的密钥分组。",
       "",
       {{"--platform", "openai|anthropic", "只列出该平台的分组"}},
       0,
       0,
       groups},
      {"keys",
       "keys GROUP",
       "列出分组 GROUP 中可用的 API 密钥（只显示密钥末四位）。",
       "",
       {},
       1,
       1,
       keys},
      {"models",
       "models GROUP KEY [--platform openai|anthropic]",
       "列出密钥 KEY 可用的模型。",
       "",
       {kPlatformOption},
       2,
       2,
       models},
      {"create-key",
       "create-key GROUP [--platform openai|anthropic]",
       create_key_summary,
       "",
       {kPlatformOption},
       1,
       1,
       create_key},
      {"apply",
       apply_usage,
       "将所选分组、密钥和模型配置到客户端。",
       apply_details,
       {{"--group", "G", "密钥分组 ID"},
        {"--key", "K", "API 密钥 ID"},
        {"--model", "M", "模型名称"},
        kYesOption},
       1,
       1,
       apply,
       client_names},
      {"restore",
       restore_usage,
       "撤销 Tarnwick 对客户端的配置。",
       restore_details,
       {kYesOption},
       1,
       1,
       restore,
       client_names},
      {"check",
       check_usage,
       "检查客户端能否通过中转站正常使用；没有失败的步骤时退出码为 0。",
       check_help,
       {},
       0,
       1,
       check,
       check_words},
      {"purchase", "purchase", "显示中转站充值页面的地址。", "", {}, 0, 0, purchase},
      {"backups",
       "backups [restore ID [--yes]]",
       "列出 Tarnwick 覆盖或删除客户端文件前保存的副本；restore ID 将该副本放回原处。",
       "副本保存在本机数据目录的 Velloro/backups 中，每个文件保留最近 5 份；时间为本地时间。\n"
       "Tarnwick 自己写入的内容不再另存副本。restore 先显示将替换的内容并询问确认（--yes 跳过）。",
       {kYesOption},
       0,
       2,
       backups_command,
       [] { return std::vector<std::string_view>{"restore"}; }},
      {"version", "version", "显示版本。", "", {}, 0, 0, version},
      {"completion",
       "completion bash|zsh|fish",
       "输出 shell 补全脚本。",
       "例如：source <(tarnwick-cli completion bash)；zsh 与 fish 同理。\n"
       "安装 tarnwick-cli 软件包时已为三种 shell 装好补全。",
       {},
       1,
       1,
       completion,
       [] {
         return std::vector<std::string_view>{"bash", "zsh", "fish"};
       }},
  };
  return table;
}

std::vector<std::string_view> subcommand_names() {
  std::vector<std::string_view> names;
  for (const auto& s : subcommands()) names.push_back(s.name);
  names.push_back("help");
  return names;
}

const Subcommand* find_subcommand(std::string_view name) {
  for (const auto& s : subcommands()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<CompletionOption> completion_options(const std::vector<OptionEntry>& options) {
  std::vector<CompletionOption> out;
  for (const auto& o : options) {
    CompletionOption c{o.name, o.short_name, !o.value.empty(), {}, o.help};
    if (o.value.find('|') != std::string_view::npos) {
      std::string_view rest = o.value;
      while (!rest.empty()) {
        auto bar = rest.find('|');
        c.values.push_back(rest.substr(0, bar));
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

int completion(Run& run) {
  std::vector<CompletionCommand> commands;
  for (const auto& s : subcommands()) {
    commands.push_back({s.name, s.summary,
                        s.first_words ? s.first_words() : std::vector<std::string_view>{},
                        completion_options(s.options)});
  }
  std::vector<std::string_view> names;
  for (const auto& s : subcommands()) names.push_back(s.name);
  commands.push_back({"help", "显示帮助。", names, {}});
  auto globals = completion_options({kJsonOption, kVerboseOption, kHelpOption});
  const std::string& shell = run.parsed.words[0];
  auto script = completion_script(shell, commands, globals);
  if (!script) {
    return run.usage("不支持的 shell：" + shown(shell) +
                     did_you_mean(shell, {"bash", "zsh", "fish"}) + "可用：bash、zsh、fish。");
  }
  return run.done(ordered_json{{"shell", shell}, {"script", *script}},
                  [&] { run.io.out << *script; });
}

bool is_global_flag(std::string_view name) {
  return name == kJsonOption.name || name == kVerboseOption.name;
}

// Options anywhere among the words, as --name VALUE or --name=VALUE; nullopt after a usage
// error was printed.
std::optional<Parsed> parse(const Subcommand& sub, std::span<const std::string> args,
                            std::ostream& err) {
  Parsed parsed;
  auto bad = [&](const std::string& message) -> std::optional<Parsed> {
    usage_error(err, sub, message);
    return std::nullopt;
  };
  std::vector<std::string_view> known{kJsonOption.name, kVerboseOption.name, kHelpOption.name};
  for (const auto& o : sub.options) known.push_back(o.name);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // "-1" is a (bad) id for the command to refuse, not an option.
    bool negative_number = word.size() > 1 && word[1] >= '0' && word[1] <= '9';
    if (!word.starts_with("-") || word == "-" || negative_number) {
      parsed.words.push_back(word);
      continue;
    }
    std::string name = word;
    std::optional<std::string> inline_value;
    if (auto eq = word.find('='); eq != std::string::npos) {
      name = word.substr(0, eq);
      inline_value = word.substr(eq + 1);
    }
    const OptionEntry* spec = nullptr;
    for (const auto& o : sub.options) {
      if (o.name == name || (!o.short_name.empty() && o.short_name == name)) spec = &o;
    }
    if (!spec && name == kJsonOption.name) spec = &kJsonOption;
    if (!spec && name == kVerboseOption.name) spec = &kVerboseOption;
    if (!spec) return bad("未知选项：" + shown(name) + did_you_mean(name, known));
    name = spec->name;
    if (parsed.has(name) && !is_global_flag(name)) return bad("选项重复：" + name);
    if (spec->value.empty()) {
      if (inline_value) return bad("选项 " + name + " 不带值。");
      parsed.options[name] = "";
    } else if (inline_value) {
      parsed.options[name] = *inline_value;
    } else if (i + 1 < args.size()) {
      parsed.options[name] = args[++i];
    } else {
      return bad("选项 " + name + " 缺少值。");
    }
  }
  if (parsed.words.size() < sub.min_words) return bad("缺少参数。");
  if (parsed.words.size() > sub.max_words) {
    return bad("多余的参数：" + shown(parsed.words[sub.max_words]));
  }
  return parsed;
}

int unknown_subcommand(std::ostream& err, std::string_view name) {
  err << "tarnwick-cli：未知子命令 " << shown(name) << did_you_mean(name, subcommand_names())
      << "（tarnwick-cli --help 查看全部）\n";
  return kUsage;
}

}  // namespace

void print_program_help(std::ostream& out, bool http_bridge) {
  out << "用法：tarnwick-cli [--json] [--verbose] 子命令 [选项]\n\n"
         "在终端或 SSH 中使用 Tarnwick：登录中转站，选择密钥分组、API 密钥和模型，配置本机的 AI "
         "客户端。\n\n子命令：\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : subcommands())
    rows.push_back({"  " + std::string(s.name), std::string(s.summary)});
  rows.push_back({"  help [子命令]", "显示帮助"});
  print_table(out, rows);
  out << "\n全局选项（放在子命令前后均可）：\n";
  print_table(out, {{option_left(kJsonOption), std::string(kJsonOption.help)},
                    {option_left(kVerboseOption), std::string(kVerboseOption.help)},
                    {option_left(kHelpOption), std::string(kHelpOption.help)},
                    {"  -V, --version", "显示版本"}});
  out << "\n每个子命令都接受 --help。\n"
         "退出码：0 完成，1 命令失败（原因见标准错误），2 用法错误，130 已取消（Ctrl-C）。\n\n"
         "标准输入不是终端且不带参数时，tarnwick-cli 逐行读取 JSON 调用，每个调用回答一行：\n"
         "  {\"id\": 1, \"cmd\": \"login\", \"args\": {...}}\n";
  if (http_bridge) {
    out << "tarnwick-cli --http 127.0.0.1:PORT 在本机回环地址上提供页面和核心（PORT 为 0 "
           "时自动选择）。\n";
  }
}

int run_subcommand(std::span<const std::string> args, Frontend& frontend, std::ostream& out,
                   std::ostream& err) {
  prepare_console();
  const std::vector<std::string_view> globals{"--json", "--verbose", "--help", "--version"};
  std::vector<std::string> leading;  // global flags before the subcommand
  std::size_t at = 0;
  for (; at < args.size() && args[at].starts_with("-"); ++at) {
    const std::string& a = args[at];
    if (a == "--help" || a == "-h") {
      print_program_help(out, frontend.http_bridge);
      return kDone;
    }
    if (a == "--version" || a == "-V") {
      bool as_json = std::find(leading.begin(), leading.end(), "--json") != leading.end();
      if (as_json) {
        out << ordered_json{{"version", TARNWICK_VERSION}}.dump(2) << '\n';
      } else {
        out << "tarnwick-cli " << TARNWICK_VERSION << '\n';
      }
      return kDone;
    }
    if (a != "--json" && a != "--verbose") {
      err << "tarnwick-cli：未知选项 " << shown(a) << did_you_mean(a, globals)
          << "（tarnwick-cli --help 查看全部）\n";
      return kUsage;
    }
    leading.push_back(a);
  }
  if (at == args.size()) {
    err << "tarnwick-cli：缺少子命令（tarnwick-cli --help 查看全部）\n";
    return kUsage;
  }
  const std::string& name = args[at];
  auto rest = args.subspan(at + 1);
  if (name == "help") {
    if (rest.size() > 1) return unknown_subcommand(err, rest[1]);
    const Subcommand* sub = rest.empty() ? nullptr : find_subcommand(rest[0]);
    if (!rest.empty() && !sub) return unknown_subcommand(err, rest[0]);
    if (sub) {
      print_subcommand_help(out, *sub);
    } else {
      print_program_help(out, frontend.http_bridge);
    }
    return kDone;
  }
  const Subcommand* sub = find_subcommand(name);
  if (!sub) return unknown_subcommand(err, name);
  for (const auto& word : rest) {
    if (word == "--help" || word == "-h") {
      print_subcommand_help(out, *sub);
      return kDone;
    }
  }
  auto parsed = parse(*sub, rest, err);
  if (!parsed) return kUsage;
  for (const auto& flag : leading) parsed->options[flag] = "";
  if (parsed->has("--verbose")) {
    bool terminal = stderr_is_terminal();
    frontend.services.new_http_client = [inner = frontend.services.new_http_client, &err, &frontend,
                                         terminal] {
      return logged_http_client(inner(), err, frontend.log_mutex, terminal);
    };
  }
  cancel_on_interrupt();
  Console console(frontend.dispatcher, out, err);
  Run run{*sub, std::move(*parsed), console, frontend};
  return sub->body(run);
}

}  // namespace tarnwick::cli
