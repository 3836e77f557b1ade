#include "commands/apply.hpp"

#include "base/rules.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "clientconfig/claude_code.hpp"
#include "clientconfig/claude_desktop.hpp"
#include "clientconfig/codex.hpp"
#include "clientcontrol/client_control.hpp"
#include "commands/relay_client.hpp"
#include "commands/session.hpp"
#include "relay/endpoints.hpp"
#include "storage/store.hpp"

namespace tarnwick::commands {

namespace {

constexpr const char* kInvalidGroup = "请选择有效的密钥分组。";

// What the apply commands learn from the relay while they hold the session lock.
struct CheckedKey {
  double balance = 0;
  ApiKey key;
};

Result<CheckedKey> check_key_under_lock(const Relay& relay, AppState::SessionGuard& guard,
                                        std::int64_t group_id, std::int64_t key_id,
                                        const std::string& platform) {
  auto account = fetch_account(relay, *guard.slot());
  if (!account) return fail(account.error().message);
  auto key = resolve_key(relay, *guard.slot(), group_id, key_id, platform);
  if (!key) return failure_of(key);
  return CheckedKey{account->balance, std::move(*key)};
}

// A restart never fails the command: whatever goes wrong becomes the "launch_error" text.
std::optional<std::string> restart_for_launch_error(DesktopClient client, const std::string& app_id,
                                                    const char* task_failed) {
  auto restarted = run_blocking([&] { return restart_client(client, app_id); });
  if (!restarted) return std::string(task_failed);
  if (!*restarted) return restarted->error().message;
  return std::nullopt;
}

}  // namespace

Result<ApplyResult> enable_codex(Context& ctx, std::int64_t group_id, std::int64_t key_id,
                                 const std::string& model) {
  auto config = build_codex_config(model, ctx.settings);
  if (!config) return failure_of(config);
  if (group_id < 1) return fail(kInvalidGroup);

  auto guard = open_session(ctx);
  if (!guard) return failure_of(guard);
  auto app_id = run_blocking([] { return find_client_app(DesktopClient::ChatGPT); });
  if (!app_id) return fail("ChatGPT 客户端检测任务异常。");
  if (!*app_id) return failure_of(*app_id);
  RelayClient relay(ctx);
  auto checked = check_key_under_lock(relay, *guard, group_id, key_id, "openai");
  if (!checked) return failure_of(checked);
  guard->release();

  KeySummary summary = summarize_key(checked->key);
  if (auto written = write_codex_files(checked->key.key, *config); !written) return written.error();
  store::ProvisioningRecord record{checked->key.id, checked->key.key, group_id};
  if (auto saved = store::save_record(store::kProvisioning, store::encode(record)); !saved) {
    return saved.error();
  }
  auto launch_error =
      restart_for_launch_error(DesktopClient::ChatGPT, **app_id, "ChatGPT 客户端重启任务异常。");
  return ApplyResult{checked->balance, summary, true, launch_error};
}

Result<ApplyResult> configure_claude(Context& ctx, std::int64_t group_id, std::int64_t key_id,
                                     const std::string& model) {
  std::string trimmed = trim_unicode_space(model);
  if (!is_valid_model_id(trimmed)) return fail(kInvalidModel);
  auto settings_file = claude_settings_location();
  if (!settings_file) return failure_of(settings_file);

  auto guard = open_session(ctx);
  if (!guard) return failure_of(guard);
  RelayClient relay(ctx);
  auto checked = check_key_under_lock(relay, *guard, group_id, key_id, "anthropic");
  if (!checked) return failure_of(checked);
  guard->release();

  KeySummary summary = summarize_key(checked->key);
  auto written = run_blocking([&] {
    return write_claude_code_settings(*settings_file, checked->key.key, trimmed, ctx.settings);
  });
  if (!written) return fail("Claude Code 配置保存任务异常。");
  if (!*written) return written->error();
  return ApplyResult{checked->balance, summary, false, std::nullopt};
}

Result<ApplyResult> enable_claude_desktop(Context& ctx, std::int64_t group_id, std::int64_t key_id,
                                          const std::string& model) {
  std::string trimmed = trim_unicode_space(model);
  if (!is_valid_model_id(trimmed)) return fail(kInvalidModel);
  if (group_id < 1) return fail(kInvalidGroup);
  auto app_id = run_blocking([] { return find_client_app(DesktopClient::Claude); });
  if (!app_id) return fail("Claude 客户端检测任务异常。");
  if (!*app_id) return failure_of(*app_id);

  auto guard = open_session(ctx);
  if (!guard) return failure_of(guard);
  RelayClient relay(ctx);
  auto checked = check_key_under_lock(relay, *guard, group_id, key_id, "anthropic");
  if (!checked) return failure_of(checked);
  guard->release();

  auto offered = fetch_key_models(relay, checked->key.key);
  if (!offered) return failure_of(offered);
  auto models = order_models_for_claude(trimmed, *offered);
  if (!models) return fail("所选模型已不可用，请点击 API 密钥右侧的“刷新”后重新选择。");

  KeySummary summary = summarize_key(checked->key);
  auto written = run_blocking([&]() -> Status {
    auto library = claude_library_location(**app_id);
    if (!library) return library.error();
    return write_claude_desktop_entry(*library, checked->key.key, *models, ctx.settings);
  });
  if (!written) return fail("Claude 桌面版配置保存任务异常。");
  if (!*written) return written->error();
  auto launch_error =
      restart_for_launch_error(DesktopClient::Claude, **app_id, "Claude 客户端重启任务异常。");
  return ApplyResult{checked->balance, summary, true, launch_error};
}

ordered_json to_json(const ApplyResult& r) {
  ordered_json j;
  j["balance"] = r.balance;
  j["key"] = tarnwick::to_json(r.key);
  if (r.restarts_client) {
    j["launch_error"] = r.launch_error ? ordered_json(*r.launch_error) : ordered_json(nullptr);
  }
  return j;
}

}  // namespace tarnwick::commands
