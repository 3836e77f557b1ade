#include "commands/restore.hpp"

#include "base/tasks.hpp"
#include "clientconfig/claude_code.hpp"
#include "clientconfig/claude_desktop.hpp"
#include "clientconfig/codex.hpp"
#include "clientcontrol/client_control.hpp"

namespace tarnwick::commands {

namespace {

std::optional<std::string> launch_for_launch_error(DesktopClient client,
                                                   const std::string& app_id) {
  auto launched = launch_client(client, app_id);
  if (!launched) return launched.error().message;
  return std::nullopt;
}

}  // namespace

Result<LaunchOutcome> reset_chatgpt_login(Context&) {
  auto outcome = run_blocking([]() -> Result<LaunchOutcome> {
    auto app_id = find_client_app(DesktopClient::ChatGPT);
    if (!app_id) return failure_of(app_id);
    auto files = codex_file_locations();
    if (!files) return failure_of(files);
    auto reset =
        reset_codex_login(*files, [&] { return close_client(DesktopClient::ChatGPT, *app_id); });
    if (!reset) return reset.error();
    return LaunchOutcome{launch_for_launch_error(DesktopClient::ChatGPT, *app_id)};
  });
  if (!outcome) return fail("ChatGPT 登录重置任务异常。");
  return std::move(*outcome);
}

Result<bool> restore_claude_code(Context&) {
  auto settings_file = claude_settings_location();
  if (!settings_file) return failure_of(settings_file);
  auto restored = run_blocking([&] { return restore_claude_code_settings(*settings_file); });
  if (!restored) return fail("Claude Code 配置恢复任务异常。");
  return std::move(*restored);
}

Result<LaunchOutcome> restore_claude_desktop(Context&) {
  auto outcome = run_blocking([]() -> Result<LaunchOutcome> {
    auto app_id = find_client_app(DesktopClient::Claude);
    if (!app_id) return failure_of(app_id);
    auto library = claude_library_location(*app_id);
    if (!library) return failure_of(library);
    if (auto closed = close_client(DesktopClient::Claude, *app_id); !closed) return closed.error();
    if (auto restored = restore_claude_desktop_library(*library); !restored) {
      return restored.error();
    }
    return LaunchOutcome{launch_for_launch_error(DesktopClient::Claude, *app_id)};
  });
  if (!outcome) return fail("Claude 配置恢复任务异常。");
  return std::move(*outcome);
}

ordered_json to_json(const LaunchOutcome& r) {
  ordered_json j;
  j["launch_error"] = r.launch_error ? ordered_json(*r.launch_error) : ordered_json(nullptr);
  return j;
}

}  // namespace tarnwick::commands
