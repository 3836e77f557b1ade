#include "commands/check.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iomanip>
#include <sstream>
#include <thread>

#include "base/tasks.hpp"
#include "base/text.hpp"
#include "clientconfig/client_json.hpp"
#include "clientcontrol/client_control.hpp"
#include "commands/relay_client.hpp"
#include "commands/results.hpp"
#include "commands/session.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "relay/endpoints.hpp"

namespace tarnwick::commands {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxDetail = 160;  // characters of relay text shown

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

CheckStep passed(const char* step, std::string detail) {
  return {step, true, std::move(detail), 0};
}
CheckStep failed(const char* step, std::string detail) {
  return {step, false, std::move(detail), 0};
}
CheckStep skipped(const char* step, std::string detail) {
  return {step, std::nullopt, std::move(detail), 0};
}

std::string amount(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}

std::string scope_text(platform::EnvScope scope) {
  switch (scope) {
    case platform::EnvScope::User:
      return "用户环境变量";
    case platform::EnvScope::System:
      return "系统环境变量";
    case platform::EnvScope::Process:
      break;
  }
  return "环境变量";
}

// A variable counts as set when it holds anything; the clients treat "0" and "false" of their
// switches as off.
bool switched_on(const std::string& value) {
  std::string v = ascii_lower(trim_unicode_space(value));
  return !v.empty() && v != "0" && v != "false";
}

// Codex: CODEX_HOME moves the whole state folder (configuration and login) away from ~/.codex;
// OPENAI_BASE_URL only redirects the built-in "openai" provider, not the "custom" one written
// here; an API key in the environment is used by "codex exec" (CODEX_API_KEY) and by providers
// that name it with env_key, not by a provider with requires_openai_auth. Source:
// https://developers.openai.com/codex/config-file/environment-variables and
// https://developers.openai.com/codex/config-file/config-basic
std::vector<Override> codex_overrides(const ClientFiles& files, const ClientSetup*,
                                      const Services&) {
  std::vector<Override> out;
  const auto& codex = std::get<CodexFiles>(files);
  if (auto home = platform::user_environment_variable("CODEX_HOME"); home && !home->value.empty()) {
    std::error_code ec;
    bool same = fs::equivalent(fs::path(home->value), codex.config_file.parent_path(), ec);
    if (!same) {
      out.push_back({true, scope_text(home->scope) +
                               " CODEX_HOME 指向其他文件夹，Codex 不会读取 Tarnwick 写入的配置。"});
    }
  }
  for (const char* name : {"OPENAI_API_KEY", "CODEX_API_KEY", "OPENAI_BASE_URL"}) {
    if (auto v = platform::user_environment_variable(name); v && !v->value.empty()) {
      out.push_back(
          {false,
           scope_text(v->scope) + " " + name +
               " 已设置（对 Tarnwick 写入的 custom 提供方不起作用，codex exec 可能使用它）。"});
    }
  }
  return out;
}

// Claude Code: the "env" of settings.json applies to every session and wins over the shell for
// the same names; the cloud-provider switches CLAUDE_CODE_USE_BEDROCK/VERTEX/FOUNDRY come first
// in its authentication order and send requests to that provider instead; ANTHROPIC_API_KEY is
// sent as X-Api-Key beside the written ANTHROPIC_AUTH_TOKEN; managed-settings.json wins over the
// user's settings.json. Sources: https://code.claude.com/docs/en/env-vars,
// https://code.claude.com/docs/en/settings, https://code.claude.com/docs/en/iam
std::vector<Override> claude_code_overrides(const ClientFiles& files, const ClientSetup* setup,
                                            const Services& services) {
  std::vector<Override> out;
  for (const char* name :
       {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
    if (auto v = platform::user_environment_variable(name); v && switched_on(v->value)) {
      out.push_back({true, scope_text(v->scope) + " " + name +
                               " 已开启，Claude Code 会改用云服务商而不是中转站。"});
    }
  }
  if (auto v = platform::user_environment_variable("ANTHROPIC_API_KEY"); v && !v->value.empty()) {
    out.push_back(
        {false, scope_text(v->scope) +
                    " ANTHROPIC_API_KEY 已设置，Claude Code 会把它和配置中的密钥一起发送。"});
  }
  for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL"}) {
    if (auto v = platform::user_environment_variable(name); v && !v->value.empty()) {
      out.push_back({false, scope_text(v->scope) + " " + name + " 已设置，配置文件中的值优先。"});
    }
  }
  // The settings folder this program wrote to must be the one Claude Code will read.
  if (auto dir = platform::user_environment_variable("CLAUDE_CONFIG_DIR");
      dir && !dir->value.empty()) {
    std::error_code ec;
    if (!fs::equivalent(fs::path(dir->value), std::get<fs::path>(files).parent_path(), ec)) {
      out.push_back(
          {true,
           scope_text(dir->scope) +
               " CLAUDE_CONFIG_DIR 指向其他文件夹，Claude Code 不会读取 Tarnwick 写入的配置。"});
    }
  }
  fs::path managed = services.claude_managed_settings.empty() ? default_claude_managed_settings()
                                                              : services.claude_managed_settings;
  platform::FileRead read = platform::read_file(managed);
  if (read.outcome == platform::ReadOutcome::Ok) {
    auto doc = parse_client_json(read.bytes);
    std::vector<std::string> names;
    if (doc && doc->is_object()) {
      if (auto env = doc->find("env"); env != doc->end() && env->is_object()) {
        for (const char* name :
             {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_MODEL",
              "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
          if (env->contains(name)) names.push_back(name);
        }
      }
      if (auto model = doc->find("model");
          model != doc->end() && (!setup || *model != setup->model)) {
        names.push_back("model");
      }
    }
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : "、") + n;
    if (!doc || !doc->is_object()) {
      out.push_back({false, "管理员设置文件 " + managed.string() + " 无法解析。"});
    } else if (!names.empty()) {
      out.push_back({true, "管理员设置文件 " + managed.string() + " 覆盖了 " + list + "。"});
    }
  }
  return out;
}

// The desktop app takes its gateway settings from the library alone, not from variables.
std::vector<Override> no_overrides(const ClientFiles&, const ClientSetup*, const Services&) {
  return {};
}

CheckStep overrides_step(const ClientKind& kind, const ClientFiles& files, const ClientSetup* setup,
                         const Services& services) {
  auto found = kind.writer.check->overrides(files, setup, services);
  if (found.empty()) return passed("overrides", "没有发现覆盖配置文件的环境变量或管理员设置。");
  std::string text;
  bool breaks = false;
  for (const auto& o : found) {
    breaks = breaks || o.breaks;
    text += (text.empty() ? "" : "；") + o.text;
  }
  return breaks ? failed("overrides", text) : passed("overrides", text);
}

// The key as the relay lists it now: found by its secret among the account's keys, the client's
// platform's groups first.
CheckStep key_step(Context& ctx, const ClientKind& kind, const ClientSetup& setup) {
  auto guard = open_session(ctx);
  if (!guard) return skipped("key", "未登录，已跳过密钥状态检查。");
  RelayClient relay(ctx);
  Session& held = *guard->slot();
  auto groups = fetch_groups(relay, held);
  if (!groups) return failed("key", groups.error().message);
  std::stable_partition(groups->begin(), groups->end(), [&](const AvailableGroup& g) {
    return ascii_lower(trim_unicode_space(g.platform)) == kind.platform;
  });
  for (const auto& group : *groups) {
    for (std::uint64_t page = 1;; ++page) {
      auto got = authorized_call<KeyPage>(
          relay, held,
          [&] {
            HttpRequest r{"GET", ctx.settings.api_base + "/keys", {}, {}, std::nullopt};
            r.query = {{"page", std::to_string(page)},
                       {"page_size", kKeyPageSize},
                       {"group_id", std::to_string(group.id)}};
            return r;
          },
          decode_key_page);
      if (!got) return failed("key", got.error().message);
      for (const auto& key : got->items) {
        if (key.key != setup.secret) continue;
        std::string name = "密钥“" + key.name + "”（" + key_preview(key.key) + "）";
        if (ascii_lower(trim_unicode_space(group.platform)) != kind.platform) {
          return failed("key", name + "属于分组“" + group.name + "”，该分组不支持此客户端。");
        }
        if (key.status != "active") {
          return failed("key", name + "已停用（状态：" + one_line(key.status, "") + "）。");
        }
        if (key.quota > 0 && key.quota_used >= key.quota) {
          return failed("key", name + "的额度已用完。");
        }
        if (!key_usable_for_group(key, group.id)) {
          return failed("key", name + "已过期或不可用。");
        }
        return passed("key", name + "可用" +
                                 (key.quota > 0 ? "，剩余额度 " + amount(key.quota - key.quota_used)
                                                : std::string("，额度不限")) +
                                 "。");
      }
      if (page >= got->pages) break;
    }
  }
  return failed("key", "当前账户下找不到配置文件中的密钥（可能已删除，或属于其他账户）。");
}

CheckStep model_step(Context& ctx, const ClientSetup& setup) {
  RelayClient relay(ctx);
  auto models = fetch_key_models(relay, setup.secret);
  if (!models) return failed("model", models.error().message);
  if (std::find(models->begin(), models->end(), setup.model) == models->end()) {
    return failed("model", "该密钥不提供模型 " + setup.model + "，请重新选择模型后再应用。");
  }
  return passed("model", "模型 " + setup.model + " 可用。");
}

// The relay's own words about a rejected request: the "message" of an OpenAI- or
// Anthropic-style error, or of the relay's envelope; else the body's first line.
std::string relay_text(const std::string& body, std::string_view secret) {
  json doc = parse_json(body).value_or(json());
  if (doc.is_object()) {
    if (auto e = doc.find("error"); e != doc.end()) {
      if (e->is_object() && e->contains("message") && (*e)["message"].is_string()) {
        return one_line((*e)["message"].get<std::string>(), secret);
      }
      if (e->is_string()) return one_line(e->get<std::string>(), secret);
    }
    if (auto m = doc.find("message"); m != doc.end() && m->is_string()) {
      return one_line(m->get<std::string>(), secret);
    }
  }
  return one_line(body, secret);
}

HttpRequest inference_request(InferenceApi api, const ClientSetup& setup) {
  std::string base = without_trailing_slash(setup.base_url);
  ordered_json body;
  HttpRequest r;
  if (api == InferenceApi::Responses) {
    // as Codex sends it, with the smallest output limit the API accepts
    body = {{"model", setup.model},
            {"input", "ping"},
            {"max_output_tokens", 16},
            {"store", false},
            {"stream", true}};
    r = json_post(base + "/responses", body);
  } else {
    body = {{"model", setup.model},
            {"max_tokens", 1},
            {"messages", {{{"role", "user"}, {"content", "ping"}}}},
            {"stream", true}};
    r = json_post(base + "/v1/messages", body);
    r.headers.emplace_back("anthropic-version", "2023-06-01");
  }
  add_bearer(r, setup.secret);
  return r;
}

CheckStep request_step(Context& ctx, InferenceApi api, const ClientSetup& setup) {
  const char* path = api == InferenceApi::Responses ? "POST /responses" : "POST /v1/messages";
  auto http = ctx.services.new_http_client();
  auto start = Clock::now();
  auto reply = http->send(inference_request(api, setup));
  std::string took = std::to_string(ms_since(start)) + " ms";
  if (!reply) {
    if (reply.error() == TransportFailure::BodyUnreadable) {
      return failed("request", std::string(path) + " 的回复中途中断（" + took +
                                   "），中转站或网络不稳定，请稍后重试。");
    }
    bool tls = setup.base_url.starts_with("https:");
    return failed("request",
                  "无法连接到 " + setup.base_url +
                      (tls ? "：网络不通、超时，或 TLS 证书无法验证。" : "：网络不通或超时。"));
  }
  long status = reply->status;
  std::string head =
      std::string(path) + " 返回 HTTP " + std::to_string(status) + "（" + took + "）";
  if (status >= 200 && status < 300) return passed("request", head + "，客户端可以正常使用。");
  std::string why;
  if (status == 401) {
    why = "中转站不接受该密钥";
  } else if (status == 403) {
    why = "该密钥无权使用此接口或模型";
  } else if (status == 404) {
    why = "接口地址或模型不存在，请检查配置中的中转站地址";
  } else if (status == 429) {
    why = "请求过于频繁或额度不足";
  } else if (status >= 500) {
    why = "中转站暂时出错，请稍后重试";
  } else {
    why = "请求被拒绝";
  }
  std::string text = relay_text(reply->body, setup.secret);
  return failed("request", head + "：" + why + (text.empty() ? "。" : "。中转站说明：" + text));
}

// Runs one step on a thread of its own; anything it throws becomes that step's failure.
template <class F>
std::jthread run_step(CheckStep& out, F work) {
  return std::jthread([&out, work]() noexcept {
    auto start = Clock::now();
    try {
      out = work();
    } catch (...) {
      out = failed(out.step.c_str(), "检查任务异常。");
    }
    out.ms = ms_since(start);
  });
}

}  // namespace

const ClientCheck kCodexCheck{
    .read =
        [](const ClientFiles& files, const Settings& settings) {
          return read_codex_setup(std::get<CodexFiles>(files), settings);
        },
    .overrides = codex_overrides,
    .api = InferenceApi::Responses,
    .needs_app_id = false,
};

const ClientCheck kClaudeCodeCheck{
    .read =
        [](const ClientFiles& files, const Settings& settings) {
          return read_claude_code_setup(std::get<fs::path>(files), settings);
        },
    .overrides = claude_code_overrides,
    .api = InferenceApi::Messages,
    .needs_app_id = false,
};

const ClientCheck kClaudeDesktopCheck{
    .read =
        [](const ClientFiles& files, const Settings& settings) {
          return read_claude_desktop_setup(std::get<fs::path>(files), settings);
        },
    .overrides = no_overrides,
    .api = InferenceApi::Messages,
    .needs_app_id = true,
};

std::string one_line(std::string_view text, std::string_view secret) {
  std::string s(text);
  if (!secret.empty()) {
    for (std::size_t at; (at = s.find(secret)) != std::string::npos;)
      s.replace(at, secret.size(), "••••");
  }
  std::vector<char32_t> cps;
  if (!decode_utf8(s, cps)) {
    cps.clear();
    for (unsigned char c : s) cps.push_back(c < 0x80 ? c : U'\uFFFD');
  }
  std::string out;
  std::size_t count = 0;
  bool space = false;
  for (char32_t cp : cps) {
    // line breaks and tabs become one space; other control characters (escapes) go
    if (is_unicode_space(cp)) {
      space = !out.empty();
      continue;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) continue;
    if (count >= kMaxDetail) {
      out += "…";
      break;
    }
    if (space) {
      out += ' ';
      ++count;
      space = false;
    }
    append_utf8(out, cp);
    ++count;
  }
  return out;
}

FilesOnDisk read_files_on_disk(const ClientKind& kind, const Settings& settings) {
  FilesOnDisk out;
  std::string app_id;
  if (kind.writer.check->needs_app_id) {
    auto found = run_blocking([&] { return find_client_app(*kind.app); });
    if (!found) {
      out.problem = kind.discovery_task_failed;
      return out;
    }
    if (!*found) {
      out.problem = found->error().message;
      return out;
    }
    app_id = std::move(**found);
  }
  auto located = kind.writer.locate(app_id);
  if (!located) {
    out.problem = located.error().message;
    return out;
  }
  out.files = std::move(*located);
  auto read = kind.writer.check->read(*out.files, settings);
  if (!read) {
    out.problem = read.error().message;
  } else {
    out.setup = std::move(*read);
  }
  return out;
}

namespace {

constexpr const char* kStepNames[] = {"files", "overrides", "key", "model", "request"};

// One step on the files as read: the two local ones from what was read, the three relay ones
// with only the secret read there.
CheckStep check_step(Context& ctx, const ClientKind& kind, const FilesOnDisk& on_disk,
                     std::string_view step) {
  const std::optional<ClientFiles>& files = on_disk.files;
  const std::optional<ClientSetup>& setup = on_disk.setup;
  if (step == "files") {
    if (!setup) return failed("files", on_disk.problem);
    std::string text = "配置文件指向本中转站，模型 " + setup->model + "。";
    for (const auto& note : setup->notes) text += note + "。";
    return passed("files", text);
  }
  if (step == "overrides") {
    if (!files) return skipped("overrides", "找不到配置文件，已跳过。");
    return overrides_step(kind, *files, setup ? &*setup : nullptr, ctx.services);
  }
  std::string name(step);
  if (!setup) return skipped(name.c_str(), "配置文件不可用，已跳过。");
  if (step == "key") return key_step(ctx, kind, *setup);
  if (step == "model") return model_step(ctx, *setup);
  return request_step(ctx, kind.writer.check->api, *setup);
}

}  // namespace

Result<std::vector<CheckStep>> check_client(Context& ctx, const std::string& client) {
  const ClientKind* kind = find_client(client);
  if (!kind || !kind->writer.check) return fail("不支持的客户端类型。");
  std::vector<CheckStep> steps;
  for (const char* name : kStepNames) steps.push_back({name, std::nullopt, "", 0});

  // The files as they are on disk now, not the selection on screen.
  auto start = Clock::now();
  FilesOnDisk on_disk = read_files_on_disk(*kind, ctx.settings);
  steps[0] = check_step(ctx, *kind, on_disk, "files");
  steps[0].ms = ms_since(start);
  start = Clock::now();
  steps[1] = check_step(ctx, *kind, on_disk, "overrides");
  steps[1].ms = ms_since(start);
  // The three relay steps need only the secret read above: they run at the same time, each
  // with its own HTTP client.
  {
    std::jthread key = run_step(steps[2], [&] { return check_step(ctx, *kind, on_disk, "key"); });
    std::jthread model =
        run_step(steps[3], [&] { return check_step(ctx, *kind, on_disk, "model"); });
    std::jthread request =
        run_step(steps[4], [&] { return check_step(ctx, *kind, on_disk, "request"); });
  }
  return steps;
}

Result<CheckStep> check_client_step(Context& ctx, const std::string& client,
                                    const std::string& step) {
  const ClientKind* kind = find_client(client);
  if (!kind || !kind->writer.check) return fail("不支持的客户端类型。");
  if (std::find(std::begin(kStepNames), std::end(kStepNames), step) == std::end(kStepNames)) {
    return fail("不支持的检查步骤。");
  }
  // Each step reads the files itself, so the steps of one check may run side by side.
  CheckStep out;
  auto start = Clock::now();
  try {
    FilesOnDisk on_disk = read_files_on_disk(*kind, ctx.settings);
    out = check_step(ctx, *kind, on_disk, step);
  } catch (...) {
    out = failed(step.c_str(), "检查任务异常。");
  }
  out.ms = ms_since(start);
  return out;
}

ordered_json to_json(const CheckStep& step) {
  ordered_json j;
  j["step"] = step.step;
  j["ok"] = step.ok ? ordered_json(*step.ok) : ordered_json(nullptr);
  j["detail"] = step.detail;
  j["ms"] = step.ms;
  return j;
}

}  // namespace tarnwick::commands
