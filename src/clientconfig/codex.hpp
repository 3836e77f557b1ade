#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "clientconfig/atomic_file.hpp"

namespace tarnwick {

struct CodexFiles {
  std::filesystem::path credential_file;  // .codex/auth.json
  std::filesystem::path config_file;      // .codex/config.toml
};

// How the copies name the client of these files, which the ChatGPT app and Codex alone share.
inline constexpr std::string_view kCodexClient = "codex";

// The snapshots that let a write or a reset put both files back.
inline constexpr SnapshotOwner kCodexSnapshotOwner{
    .client = kCodexClient,
    .unreadable = "无法读取现有 Codex 配置。",
    .cleanup_failed = "无法清理未完成的 Codex 配置。",
};

// The reset leaves this single line; Codex then keeps its login in a file again.
inline constexpr std::string_view kCodexResetConfig = "cli_auth_credentials_store = \"file\"\n";

// In CODEX_HOME when that is set and not empty (Codex itself reads it there), else in ~/.codex.
Result<CodexFiles> codex_file_locations();

// The whole "config.toml" pointing Codex at the relay. Touches no file.
Result<std::string> build_codex_config(std::string_view model, const Settings& settings);

// The whole "auth.json" holding the key; fails only when the secret is not UTF-8.
Result<std::string> codex_credential_text(std::string_view secret);

// Writes "auth.json", then "config.toml"; when a write fails both files are put back.
Status write_codex_files(const CodexFiles& files, const std::string& secret,
                         const std::string& config_text);

// Closes ChatGPT through the caller's step, then removes "auth.json" and writes the reset
// "config.toml"; when a step fails both files are put back. ChatGPT is left closed.
Status reset_codex_login(const CodexFiles& files, const std::function<Status()>& close_chatgpt);

// True when the files already are as a reset leaves them: no "auth.json", the reset "config.toml".
Result<bool> codex_login_is_reset(const CodexFiles& files);

}  // namespace tarnwick
