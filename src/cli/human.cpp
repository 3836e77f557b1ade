#include "cli/human.hpp"

#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rules.hpp"
#include "base/text.hpp"
#include "cli/check.hpp"
#include "cli/console.hpp"
#include "cli/terminal.hpp"
#include "commands/clients.hpp"

namespace tarnwick::cli {

namespace {

constexpr std::string_view kDefaultKeyName = "Brivane";
constexpr std::string_view kSignInFirst = "请先登录。";

using commands::ClientKind;

// "chatgpt|codex|claude-code|claude-desktop": the words apply and restore take.
const std::string& client_words() {
  static const std::string words = [] {
    std::string joined;
    for (const ClientKind* kind : commands::client_kinds()) {
      joined += (joined.empty() ? "" : "|") + std::string(kind->cli_name);
    }
    return joined;
  }();
  return words;
}

// One line per kind: its word and what it configures, then the given tail.
std::string client_help(std::string_view tail) {
  std::string text;
  for (const ClientKind* kind : commands::client_kinds()) {
    text += std::string(kind->cli_name) + "：" + std::string(kind->texts.help) + "\n";
  }
  return text + std::string(tail);
}

struct OptionSpec {
  std::string_view name;   // "--email"
  std::string_view value;  // what the value is called in help; empty for a flag
  std::string_view help;
};

struct Run;

struct Subcommand {
  std::string_view name;
  std::string_view usage;  // after the program's name
  std::string_view summary;
  std::string_view details;
  std::vector<OptionSpec> options;
  std::size_t min_words;
  std::size_t max_words;
  std::function<int(Run&)> body;
};

const OptionSpec kJsonOption{"--json", "", "以 JSON 输出命令的结果"};
const OptionSpec kYesOption{"--yes", "", "不再询问确认（关闭客户端前的确认）"};
const OptionSpec kHelpOption{"--help", "", "显示本帮助"};

struct Parsed {
  std::vector<std::string> words;
  std::map<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.find(name) != options.end(); }
  const std::string* get(std::string_view name) const {
    auto it = options.find(name);
    return it == options.end() ? nullptr : &it->second;
  }
};

int usage_error(std::ostream& err, const Subcommand& sub, std::string_view message) {
  err << "tarnwick-cli " << sub.name << "：" << message << "\n用法：tarnwick-cli " << sub.usage
      << "\n（tarnwick-cli " << sub.name << " --help 查看说明）\n";
  return kUsage;
}

void print_subcommand_help(std::ostream& out, const Subcommand& sub) {
  out << "用法：tarnwick-cli " << sub.usage << "\n\n" << sub.summary << '\n';
  if (!sub.details.empty()) out << '\n' << sub.details << '\n';
  out << "\n选项：\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& o : sub.options) {
    std::string left = "  " + std::string(o.name);
    if (!o.value.empty()) left += " " + std::string(o.value);
    rows.push_back({left, std::string(o.help)});
  }
  rows.push_back({"  " + std::string(kHelpOption.name), std::string(kHelpOption.help)});
  print_table(out, rows);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string key_label(const json& key) {
  return "#" + key["id"].dump() + " " + key["name"].get<std::string>() + " " +
         key["preview"].get<std::string>();
}

std::string group_platform(const json& group) {
  return ascii_lower(trim_unicode_space(group["platform"].get<std::string>()));
}

struct Run {
  const Subcommand& sub;
  Parsed parsed;
  Console& io;
  const Settings& settings;

  bool json_output() const { return parsed.has("--json"); }

  int usage(std::string_view message) { return usage_error(io.err, sub, message); }

  int failed(std::string_view message) {
    io.err << message << '\n';
    return kFailed;
  }

  // The command's value, or nullopt once its message is on stderr.
  std::optional<ordered_json> call(std::string_view command, json args, std::string_view status) {
    Answer answer = io.call(command, std::move(args), status);
    if (!answer.ok) {
      failed(answer.error);
      return std::nullopt;
    }
    return std::move(answer.value);
  }

  // Each run is a new process: the stored session comes back first, as at the window's start.
  bool signed_in() {
    auto account = call("restore_session", json::object(), "正在连接...");
    if (!account) return false;
    if (account->is_null()) {
      failed(kSignInFirst);
      return false;
    }
    return true;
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

  // An id option or word: nullopt after a usage error was printed.
  std::optional<std::int64_t> id_from(const std::string& text, std::string_view what) {
    auto id = parse_integer(text);
    if (!id) usage(std::string(what) + " 应为数字 ID：" + text);
    return id;
  }

  // --platform, checked before anything is sent; nullopt after a usage error was printed.
  std::optional<std::string> platform_option(bool required) {
    const std::string* p = parsed.get("--platform");
    if (!p) {
      if (required) usage("缺少 --platform（openai 或 anthropic）。");
      return required ? std::nullopt : std::optional<std::string>("");
    }
    if (*p != "openai" && *p != "anthropic") {
      usage("--platform 只能是 openai 或 anthropic。");
      return std::nullopt;
    }
    return *p;
  }
};

void print_account(std::ostream& out, const json& account) {
  out << "账户：" << account["email"].get<std::string>() << "\n余额："
      << format_usd(account["balance"].get<double>()) << '\n';
}

void print_keys(std::ostream& out, const json& keys) {
  std::vector<std::vector<std::string>> rows{{"ID", "名称", "密钥"}};
  for (const auto& k : keys) {
    rows.push_back({k["id"].dump(), k["name"].get<std::string>(), k["preview"].get<std::string>()});
  }
  print_table(out, rows);
}

int login(Run& run) {
  bool from_stdin = run.parsed.has("--password-stdin");
  std::string email;
  if (const std::string* e = run.parsed.get("--email")) {
    email = *e;
  } else if (run.io.interactive() && !from_stdin) {
    // The window fills the form with the remembered address; here it is the default answer.
    Answer saved = run.io.call("get_saved_credentials", json::object(), "");
    std::string remembered =
        saved.ok && saved.value.is_object() ? saved.value["email"].get<std::string>() : "";
    auto typed =
        run.io.ask(remembered.empty() ? "邮箱：" : "邮箱（回车使用 " + remembered + "）：");
    if (!typed) return run.failed("已取消。");
    email = trim_unicode_space(*typed).empty() ? remembered : *typed;
  } else {
    return run.usage("缺少 --email。");
  }
  std::optional<std::string> password;
  if (from_stdin) {
    password = read_stdin_line();
    if (!password) return run.usage("--password-stdin 未读到密码。");
  } else if (run.io.interactive()) {
    password = run.io.ask("密码：", true);
    if (!password) return run.failed("已取消。");
  } else {
    return run.usage("缺少密码：请在终端中运行，或用 --password-stdin 从标准输入读取。");
  }
  email = trim_unicode_space(email);
  // Bytes from a terminal may not be UTF-8, and the relay takes text only.
  if (email.empty() || password->empty() || !is_valid_utf8(email) || !is_valid_utf8(*password)) {
    return run.failed("请输入邮箱和密码。");
  }
  auto account = run.call("login",
                          json{{"email", email},
                               {"password", *password},
                               {"rememberCredentials", run.parsed.has("--remember")}},
                          "正在登录...");
  if (!account) return kFailed;
  return run.done(*account, [&] {
    run.io.out << "已连接到账户。\n";
    print_account(run.io.out, *account);
  });
}

int status(Run& run) {
  auto account = run.call("restore_session", json::object(), "正在连接...");
  if (!account) return kFailed;
  return run.done(*account, [&] {
    if (account->is_null()) {
      run.io.out << "未登录。\n";
    } else {
      print_account(run.io.out, *account);
    }
  });
}

int logout(Run& run) {
  auto value = run.call("logout", json::object(), "正在退出...");
  if (!value) return kFailed;
  return run.done(*value, [&] { run.io.out << "已退出登录。\n"; });
}

json groups_for(const json& all, std::string_view platform) {
  json kept = json::array();
  for (const auto& g : all) {
    if (platform.empty() || group_platform(g) == platform) kept.push_back(g);
  }
  return kept;
}

int groups(Run& run) {
  auto platform = run.platform_option(false);
  if (!platform) return kUsage;
  if (!run.signed_in()) return kFailed;
  auto all = run.call("list_available_groups", json::object(), "正在加载分组...");
  if (!all) return kFailed;
  json kept = groups_for(*all, *platform);
  return run.done(kept, [&] {
    if (kept.empty()) {
      run.io.out << "没有可用的密钥分组。\n";
      return;
    }
    std::vector<std::vector<std::string>> rows{{"ID", "名称", "平台"}};
    for (const auto& g : kept) {
      rows.push_back(
          {g["id"].dump(), g["name"].get<std::string>(), g["platform"].get<std::string>()});
    }
    print_table(run.io.out, rows);
  });
}

int keys(Run& run) {
  auto group = run.id_from(run.parsed.words[0], "GROUP");
  if (!group) return kUsage;
  if (!run.signed_in()) return kFailed;
  auto list = run.call("list_group_keys", json{{"groupId", *group}}, "正在加载密钥...");
  if (!list) return kFailed;
  return run.done(*list, [&] {
    if (list->empty()) {
      run.io.out << "该分组没有可用的 API 密钥。\n";
    } else {
      print_keys(run.io.out, *list);
    }
  });
}

int models(Run& run) {
  auto group = run.id_from(run.parsed.words[0], "GROUP");
  if (!group) return kUsage;
  auto key = run.id_from(run.parsed.words[1], "KEY");
  if (!key) return kUsage;
  auto platform = run.platform_option(true);
  if (!platform) return kUsage;
  if (!run.signed_in()) return kFailed;
  auto list =
      run.call("list_models", json{{"groupId", *group}, {"keyId", *key}, {"platform", *platform}},
               "正在获取模型...");
  if (!list) return kFailed;
  return run.done(*list, [&] {
    for (const auto& m : *list) run.io.out << m.get<std::string>() << '\n';
  });
}

int create_key(Run& run) {
  auto group = run.id_from(run.parsed.words[0], "GROUP");
  if (!group) return kUsage;
  auto platform = run.platform_option(true);
  if (!platform) return kUsage;
  if (!run.signed_in()) return kFailed;
  auto made = run.call("create_group_key", json{{"groupId", *group}, {"platform", *platform}},
                       "正在创建密钥...");
  if (!made) return kFailed;
  return run.done(*made, [&] {
    run.io.out << ((*made)["key_created"].get<bool>() ? "已创建“Brivane”密钥。"
                                                      : "已存在“Brivane”密钥。")
               << '\n';
    print_keys(run.io.out, json::array({(*made)["key"]}));
  });
}

// A choice not given on the command line is asked from a numbered list (apply has checked that
// stdin is a terminal then). nullopt once the failure is printed, with its exit code in exit.
std::optional<std::int64_t> pick_group(Run& run, const ClientKind& client, int& exit) {
  if (const std::string* given = run.parsed.get("--group")) return parse_integer(*given);
  auto all = run.call("list_available_groups", json::object(), "正在加载分组...");
  if (!all) {
    exit = kFailed;
    return std::nullopt;
  }
  json offered = groups_for(*all, client.platform);
  if (offered.empty()) {
    exit = run.failed("当前账户没有可用的 " + std::string(client.texts.platform_label) +
                      " 密钥分组，请先在中转站后台配置分组权限。");
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const auto& g : offered)
    items.push_back(g["name"].get<std::string>() + " (#" + g["id"].dump() + ")");
  auto chosen = run.io.choose("选择密钥分组：", items, std::nullopt);
  if (!chosen) {
    exit = run.failed("已取消。");
    return std::nullopt;
  }
  return offered[*chosen]["id"].get<std::int64_t>();
}

std::optional<std::int64_t> pick_key(Run& run, std::int64_t group, int& exit) {
  if (const std::string* given = run.parsed.get("--key")) return parse_integer(*given);
  auto keys = run.call("list_group_keys", json{{"groupId", group}}, "正在加载密钥...");
  if (!keys) {
    exit = kFailed;
    return std::nullopt;
  }
  if (keys->empty()) {
    exit = run.failed("该分组没有可用的 API 密钥，请先创建密钥：tarnwick-cli create-key " +
                      std::to_string(group) + " --platform ...");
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

std::optional<std::string> pick_model(Run& run, const ClientKind& client, std::int64_t group,
                                      std::int64_t key, int& exit) {
  if (const std::string* given = run.parsed.get("--model")) return *given;
  auto models = run.call("list_models",
                         json{{"groupId", group}, {"keyId", key}, {"platform", client.platform}},
                         "正在获取模型...");
  if (!models) {
    exit = kFailed;
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const auto& m : *models) items.push_back(m.get<std::string>());
  if (items.empty()) {
    exit = run.failed("该密钥暂无可用模型。");
    return std::nullopt;
  }
  // The window's rule: the first model the key offers.
  auto chosen = run.io.choose("选择模型：", items, 0);
  if (!chosen) {
    exit = run.failed("已取消。");
    return std::nullopt;
  }
  return items[*chosen];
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

int apply(Run& run) {
  const ClientKind* client = commands::find_cli_client(run.parsed.words[0]);
  if (!client) return run.usage("未知客户端：" + run.parsed.words[0]);
  for (const char* option : {"--group", "--key", "--model"}) {
    const std::string* v = run.parsed.get(option);
    if (!v && !run.io.interactive()) return run.usage("缺少 " + std::string(option) + "。");
    if (v && option != std::string_view("--model") && !parse_integer(*v)) {
      return run.usage(std::string(option) + " 应为数字 ID：" + *v);
    }
  }
  int exit = kFailed;
  // Without a terminal the missing confirmation is a usage error before anything is sent.
  if (!run.io.interactive() && !confirmed(run, client->texts.restart_notice, exit)) return exit;
  if (!run.signed_in()) return kFailed;
  auto group = pick_group(run, *client, exit);
  if (!group) return exit;
  auto key = pick_key(run, *group, exit);
  if (!key) return exit;
  auto model = pick_model(run, *client, *group, *key, exit);
  if (!model) return exit;
  std::string trimmed = trim_unicode_space(*model);
  if (!is_valid_model_id(trimmed)) return run.failed("请选择模型。");
  if (!confirmed(run, client->texts.restart_notice, exit)) return exit;
  auto result = run.call(client->apply_command,
                         json{{"groupId", *group}, {"keyId", *key}, {"model", trimmed}},
                         client->texts.applying);
  if (!result) return kFailed;
  return run.done(*result, [&] {
    const json& launch_error = (*result)["launch_error"];
    if (launch_error.is_string() && !launch_error.get<std::string>().empty()) {
      run.io.err << "配置已保存，但客户端未能按新配置启动：" << launch_error.get<std::string>()
                 << '\n';
    } else {
      run.io.out << client->texts.applied << '\n';
    }
    run.io.out << "密钥：" << key_label((*result)["key"]) << "\n模型：" << trimmed << "\n余额："
               << format_usd((*result)["balance"].get<double>()) << '\n';
  });
}

int restore(Run& run) {
  const ClientKind* client = commands::find_cli_client(run.parsed.words[0]);
  if (!client) return run.usage("未知客户端：" + run.parsed.words[0]);
  int exit = kFailed;
  if (!confirmed(run, client->texts.restore_confirm, exit)) return exit;
  auto result = run.call(client->restore_command, json::object(), client->texts.restoring);
  if (!result) return kFailed;
  return run.done(*result, [&] {
    if (result->is_boolean()) {
      run.io.out << (result->get<bool>() ? client->texts.restored
                                         : client->texts.nothing_to_restore)
                 << '\n';
      return;
    }
    const json& launch_error = (*result)["launch_error"];
    if (launch_error.is_string() && !launch_error.get<std::string>().empty()) {
      run.io.err << client->texts.restore_launch_failed << launch_error.get<std::string>() << '\n';
    } else {
      run.io.out << client->texts.restored << '\n';
    }
  });
}

int purchase(Run& run) {
  std::string url = run.settings.purchase_url();
  return run.done(ordered_json(url), [&] { run.io.out << url << '\n'; });
}

// "2026-12-25T04:16:37Z" as "2026-12-25 04:16:37 UTC": times as UTC, the same on every machine
// the copies may be looked at from.
std::string shown_time(const json& iso) {
  if (!iso.is_string()) return "未知";
  std::string text = iso.get<std::string>();
  if (text.size() == 20 && text[10] == 'T' && text.back() == 'Z') {
    text[10] = ' ';
    text.back() = ' ';
    text += "UTC";
  }
  return text;
}

int list_backups(Run& run) {
  auto list = run.call("list_backups", json::object(), "");
  if (!list) return kFailed;
  return run.done(*list, [&] {
    if (list->empty()) {
      run.io.out << "没有备份。\n";
      return;
    }
    std::vector<std::vector<std::string>> rows{{"ID", "客户端", "文件", "时间", "大小"}};
    for (const auto& copy : *list) {
      rows.push_back({copy["id"].dump(), copy["client"].get<std::string>(),
                      copy["file"].get<std::string>(), shown_time(copy["time"]),
                      copy["size"].dump() + " 字节"});
    }
    print_table(run.io.out, rows);
  });
}

int backups_command(Run& run) {
  if (run.parsed.words.empty()) return list_backups(run);
  if (run.parsed.words[0] != "restore") return run.usage("未知操作：" + run.parsed.words[0]);
  if (run.parsed.words.size() != 2) return run.usage("缺少备份 ID。");
  auto id = run.id_from(run.parsed.words[1], "ID");
  if (!id) return kUsage;
  auto copy = run.call("restore_backup", json{{"id", *id}}, "正在恢复备份...");
  if (!copy) return kFailed;
  return run.done(*copy, [&] {
    run.io.out << "已将备份 " << (*copy)["id"].dump() << " 恢复到 "
               << (*copy)["file"].get<std::string>() << "。\n";
  });
}

const std::vector<Subcommand>& subcommands() {
  static const std::string apply_usage =
      "apply " + client_words() + " [--group G] [--key K] [--model M] [--yes]";
  static const std::string apply_details = client_help(
      "在终端中未给出的选项会以编号列表询问（默认选中“Brivane”密钥和第一个模型）；\n"
      "不在终端中运行时，缺少选项即为用法错误。");
  static const std::string restore_usage = "restore " + client_words() + " [--yes]";
  static const std::string restore_details = client_help(
      "restore 撤销 apply 的配置：chatgpt 与 codex 清除登录信息并恢复默认连接设置，"
      "claude-code 只移除中转设置，claude-desktop 移除 Tarnwick 配置。");
  static const std::vector<Subcommand> table = {
      {"login",
       "login [--email 邮箱] [--remember] [--password-stdin]",
       "登录中转站账户。",
       "在终端中运行时会询问密码（输入不回显）；否则用 --password-stdin 从标准输入读取一行密码。",
       {{"--email", "邮箱", "账户邮箱（终端中可省略，届时询问）"},
        {"--remember", "", "在本机加密保存邮箱和密码"},
        {"--password-stdin", "", "从标准输入读取密码"},
        kJsonOption},
       0,
       0,
       login},
      {"status", "status", "显示当前账户和余额，或未登录。", "", {kJsonOption}, 0, 0, status},
      {"logout", "logout", "退出登录，并忘记保存的邮箱和密码。", "", {kJsonOption}, 0, 0, logout},
      {"groups",
       "groups [--platform openai|anthropic]",
       "列出账户可用的密钥分组。",
       "",
       {{"--platform", "openai|anthropic", "只列出该平台的分组"}, kJsonOption},
       0,
       0,
       groups},
      {"keys",
       "keys GROUP",
       "列出分组 GROUP 中可用的 API 密钥（只显示密钥末四位）。",
       "",
       {kJsonOption},
       1,
       1,
       keys},
      {"models",
       "models GROUP KEY --platform openai|anthropic",
       "列出密钥 KEY 可用的模型。",
       "",
       {{"--platform", "openai|anthropic", "客户端平台（必填）"}, kJsonOption},
       2,
       2,
       models},
      {"create-key",
       "create-key GROUP --platform openai|anthropic",
       "在分组 GROUP 中创建默认密钥“Brivane”；已有则直接使用。",
       "",
       {{"--platform", "openai|anthropic", "客户端平台（必填）"}, kJsonOption},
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
        kYesOption,
        kJsonOption},
       1,
       1,
       apply},
      {"restore",
       restore_usage,
       "撤销 Tarnwick 对客户端的配置。",
       restore_details,
       {kYesOption, kJsonOption},
       1,
       1,
       restore},
      {"purchase", "purchase", "显示中转站充值页面的地址。", "", {kJsonOption}, 0, 0, purchase},
      {"backups",
       "backups [restore ID]",
       "列出 Tarnwick 覆盖或删除客户端文件前保存的副本；restore ID 将该副本放回原处。",
       "副本保存在本机数据目录的 Velloro/backups 中，每个文件保留最近 5 份。\n"
       "Tarnwick 自己写入的内容不再另存副本。",
       {kJsonOption},
       0,
       2,
       backups_command},
  };
  return table;
}

const Subcommand* find_subcommand(std::string_view name) {
  for (const auto& s : subcommands()) {
    if (s.name == name) return &s;
  }
  return nullptr;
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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("--")) {
      parsed.words.push_back(word);
      continue;
    }
    std::string name = word;
    std::optional<std::string> inline_value;
    if (auto eq = word.find('='); eq != std::string::npos) {
      name = word.substr(0, eq);
      inline_value = word.substr(eq + 1);
    }
    const OptionSpec* spec = nullptr;
    for (const auto& o : sub.options) {
      if (o.name == name) spec = &o;
    }
    if (!spec) return bad("未知选项：" + name);
    if (parsed.has(name)) return bad("选项重复：" + name);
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
  if (parsed.words.size() > sub.max_words) return bad("多余的参数：" + parsed.words[sub.max_words]);
  return parsed;
}

void print_program_help(std::ostream& out, bool http_bridge) {
  out << "用法：tarnwick-cli 子命令 [选项]\n\n"
         "在终端或 SSH 中使用 Tarnwick：登录中转站，选择密钥分组、API 密钥和模型，配置本机的 AI "
         "客户端。\n\n子命令：\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : subcommands())
    rows.push_back({"  " + std::string(s.name), std::string(s.summary)});
  print_table(out, rows);
  out << "\n每个子命令都接受 --help；--json 以 JSON 输出命令的结果。\n"
         "退出码：0 完成，1 命令失败（原因见标准错误），2 用法错误。\n\n"
         "不带参数运行时，tarnwick-cli 从标准输入逐行读取 JSON 调用，每个调用回答一行：\n"
         "  {\"id\": 1, \"cmd\": \"login\", \"args\": {...}}\n";
  if (http_bridge) {
    out << "tarnwick-cli --http 127.0.0.1:PORT 在本机回环地址上提供页面和核心（PORT 为 0 "
           "时自动选择）。\n";
  }
}

}  // namespace

int run_subcommand(std::span<const std::string> args, Dispatcher& dispatcher,
                   const Settings& settings, bool http_bridge, std::ostream& out,
                   std::ostream& err) {
  prepare_console();
  const std::string& name = args.empty() ? std::string() : args[0];
  if (name == "--help" || name == "-h") {
    print_program_help(out, http_bridge);
    return kDone;
  }
  if (name == "help" && args.size() <= 2) {
    const Subcommand* sub = args.size() == 2 ? find_subcommand(args[1]) : nullptr;
    if (args.size() == 2 && !sub) {
      err << "tarnwick-cli：未知子命令 " << args[1] << "（tarnwick-cli --help 查看全部）\n";
      return kUsage;
    }
    if (sub) {
      print_subcommand_help(out, *sub);
    } else {
      print_program_help(out, http_bridge);
    }
    return kDone;
  }
  if (name == "check") return run_check(args.subspan(1), dispatcher, out, err);
  const Subcommand* sub = find_subcommand(name);
  if (!sub) {
    err << "tarnwick-cli：未知子命令 " << name << "（tarnwick-cli --help 查看全部）\n";
    return kUsage;
  }
  auto rest = args.subspan(1);
  for (const auto& word : rest) {
    if (word == "--help" || word == "-h") {
      print_subcommand_help(out, *sub);
      return kDone;
    }
  }
  auto parsed = parse(*sub, rest, err);
  if (!parsed) return kUsage;
  Console console(dispatcher, out, err);
  Run run{*sub, std::move(*parsed), console, settings};
  return sub->body(run);
}

}  // namespace tarnwick::cli
