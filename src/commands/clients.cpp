#include "commands/clients.hpp"

#include <array>

#include "clientconfig/claude_code.hpp"
#include "clientconfig/claude_desktop.hpp"
#include "storage/store.hpp"

namespace tarnwick::commands {

namespace {

const std::filesystem::path& path_of(const ClientFiles& files) {
  return std::get<std::filesystem::path>(files);
}

template <class T>
Result<ClientFiles> as_files(Result<T>&& located) {
  if (!located) return located.error();
  return ClientFiles(std::move(*located));
}

const ClientWriter kCodexWriter{
    .prepare = [](const std::string& model,
                  const Settings& settings) { return build_codex_config(model, settings); },
    .locate = [](const std::string&) { return as_files(codex_file_locations()); },
    .write = [](const ClientFiles& files, const ClientConfig& config, const Settings&) -> Status {
      if (auto written =
              write_codex_files(std::get<CodexFiles>(files), config.secret, config.prepared);
          !written) {
        return written;
      }
      // The Codex files stay written when the record cannot be stored.
      store::ProvisioningRecord record{config.key_id, config.secret, config.group_id};
      return store::save_record(store::kProvisioning, store::encode(record));
    },
    .restore = [](const ClientFiles& files,
                  const std::function<Status()>& close_app) -> Result<bool> {
      if (auto reset = reset_codex_login(std::get<CodexFiles>(files), close_app); !reset) {
        return reset.error();
      }
      return true;
    },
    .written =
        [](const ClientFiles& files) {
          const auto& codex = std::get<CodexFiles>(files);
          return std::vector<std::filesystem::path>{codex.config_file, codex.credential_file};
        },
};

const ClientWriter kClaudeCodeWriter{
    .prepare = nullptr,
    .locate = [](const std::string&) { return as_files(claude_settings_location()); },
    .write =
        [](const ClientFiles& files, const ClientConfig& config, const Settings& settings) {
          return write_claude_code_settings(path_of(files), config.secret, config.model, settings);
        },
    .restore =
        [](const ClientFiles& files, const std::function<Status()>&) {
          return restore_claude_code_settings(path_of(files));
        },
    .written = [](const ClientFiles& files) { return std::vector{path_of(files)}; },
};

const ClientWriter kClaudeDesktopWriter{
    .prepare = nullptr,
    .locate = [](const std::string& app_id) { return as_files(claude_library_location(app_id)); },
    .write =
        [](const ClientFiles& files, const ClientConfig& config, const Settings& settings) {
          return write_claude_desktop_entry(path_of(files), config.secret, config.models, settings);
        },
    .restore = [](const ClientFiles& files,
                  const std::function<Status()>& close_app) -> Result<bool> {
      if (auto closed = close_app(); !closed) return closed.error();
      if (auto restored = restore_claude_desktop_library(path_of(files)); !restored) {
        return restored.error();
      }
      return true;
    },
    .written =
        [](const ClientFiles& files) {
          const auto& library = path_of(files);
          return std::vector<std::filesystem::path>{
              library / (std::string(kClaudeEntryId) + ".json"), library / kClaudeIndexName};
        },
};

}  // namespace

const ClientKind kChatGPT{
    .name = "chatgpt",
    .platform = "openai",
    .apply_command = "enable_codex",
    .restore_command = "reset_chatgpt_login",
    .app = DesktopClient::ChatGPT,
    .discovers_under_lock = true,
    .trims_model = false,
    .checks_group_first = true,
    .lists_models = false,
    .writer = kCodexWriter,
    .discovery_task_failed = "ChatGPT 客户端检测任务异常。",
    .write_task_failed = nullptr,
    .restart_task_failed = "ChatGPT 客户端重启任务异常。",
    .restore_task_failed = "ChatGPT 登录重置任务异常。",
};

const ClientKind kClaudeCode{
    .name = "claude",
    .platform = "anthropic",
    .apply_command = "configure_claude",
    .restore_command = "restore_claude_code",
    .app = std::nullopt,
    .discovers_under_lock = false,
    .trims_model = true,
    .checks_group_first = false,
    .lists_models = false,
    .writer = kClaudeCodeWriter,
    .discovery_task_failed = nullptr,
    .write_task_failed = "Claude Code 配置保存任务异常。",
    .restart_task_failed = nullptr,
    .restore_task_failed = "Claude Code 配置恢复任务异常。",
};

const ClientKind kClaudeDesktop{
    .name = "claude-desktop",
    .platform = "anthropic",
    .apply_command = "enable_claude_desktop",
    .restore_command = "restore_claude_desktop",
    .app = DesktopClient::Claude,
    .discovers_under_lock = false,
    .trims_model = true,
    .checks_group_first = true,
    .lists_models = true,
    .writer = kClaudeDesktopWriter,
    .discovery_task_failed = "Claude 客户端检测任务异常。",
    .write_task_failed = "Claude 桌面版配置保存任务异常。",
    .restart_task_failed = "Claude 客户端重启任务异常。",
    .restore_task_failed = "Claude 配置恢复任务异常。",
};

std::span<const ClientKind* const> client_kinds() {
  static const std::array<const ClientKind*, 3> kinds{&kChatGPT, &kClaudeCode, &kClaudeDesktop};
  return kinds;
}

}  // namespace tarnwick::commands
