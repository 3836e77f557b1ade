#include "clientconfig/codex.hpp"

#include <toml++/toml.h>

#include <array>

#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/rules.hpp"
#include "clientconfig/atomic_file.hpp"
#include "clientconfig/client_json.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tarnwick {

namespace {

constexpr const char* kNoHome = "无法定位用户主目录。";
constexpr const char* kInvalidConfig = "生成的 Codex 配置无效。";
constexpr const char* kCreateCodexFolder = "无法创建 Codex 配置目录。";
constexpr const char* kCredentialText = "无法生成认证配置。";
constexpr const char* kNoConfigFolder = "无法定位客户端配置目录。";
constexpr const char* kCreateConfigFolder = "无法创建客户端配置目录。";

// True when the text is TOML and says what it was built to say; a service root that needed
// escaping would otherwise point Codex somewhere else without any parse error.
bool config_reads_back(const std::string& text, std::string_view model,
                       std::string_view service_root) {
  // A missing key or a value that is not a string gives an empty optional, which equals no text,
  // so it counts as a mismatch. As an example, a service root holding a backslash followed by t
  // parses as a tab and fails the last comparison.
  try {
    toml::table doc = toml::parse(text);
    return doc["model"].value<std::string_view>() == model &&
           doc["review_model"].value<std::string_view>() == model &&
           doc["model_providers"]["custom"]["base_url"].value<std::string_view>() == service_root;
  } catch (const toml::parse_error&) {
    return false;
  }
}

// The caller passes the message because writing and resetting report the same failure in different
// words.
Status create_folder_of(const std::filesystem::path& file, const char* message) {
  if (!platform::create_directories(file.parent_path(), /*owner_only=*/true)) return fail(message);
  return {};
}

// The order is fixed: credential at index 0, configuration at index 1. write_codex_files picks out
// index 0 and codex_login_is_reset unpacks the pair by position.
Result<std::array<SnapshotEntry, 2>> snapshot_both(const CodexFiles& files) {
  auto credential = take_snapshot(files.credential_file, kCodexSnapshotOwner);
  if (!credential) return credential.error();
  auto config = take_snapshot(files.config_file, kCodexSnapshotOwner);
  if (!config) return config.error();
  return std::array<SnapshotEntry, 2>{SnapshotEntry{files.credential_file, *credential},
                                      SnapshotEntry{files.config_file, *config}};
}

// True when the file still holds what its snapshot saw.
bool still_as_taken(const SnapshotEntry& entry) {
  auto now = take_snapshot(entry.path, kCodexSnapshotOwner);
  // Two absent files compare equal, since neither snapshot has bytes. A snapshot that fails now
  // counts as changed, so the caller goes on to restore.
  return now && now->bytes == entry.snapshot.bytes;
}

}  // namespace

Result<CodexFiles> codex_file_locations() {
  std::filesystem::path folder;
  // An empty CODEX_HOME is treated like an unset one; otherwise the files would land relative to
  // the working directory.
  if (auto home = platform::get_env("CODEX_HOME"); home && !home->empty()) {
    folder = path_from_utf8(*home);
  } else {
    auto profile = platform::profile_folder();
    if (!profile) return fail(kNoHome);
    folder = *profile / ".codex";
  }
  return CodexFiles{folder / "auth.json", folder / "config.toml"};
}

Result<std::string> build_codex_config(std::string_view model, const Settings& settings) {
  if (!is_valid_model_id(model)) return fail(kInvalidModel);
  // A valid model id has no character that a TOML string would need escaped.
  std::string m(model);
  std::string text;
  // Top-level keys have to come before the first table header, because TOML assigns whatever
  // follows a header to that table. The value "custom" must match the table name in
  // [model_providers.custom] below.
  text += "model_provider = \"custom\"\n";
  text += "model = \"" + m + "\"\n";
  text += "review_model = \"" + m + "\"\n";
  text += "model_reasoning_effort = \"high\"\n";
  text += "disable_response_storage = true\n";
  text += "network_access = \"enabled\"\n";
  text += "windows_wsl_setup_acknowledged = true\n";
  text += "\n";
  text += "[model_providers.custom]\n";
  text += "name = \"custom\"\n";
  // The service root is pasted in without escaping; the read-back check below is what rejects a
  // root that TOML would read differently.
  text += "base_url = \"" + settings.service_root + "\"\n";
  text += "wire_api = \"responses\"\n";
  text += "requires_openai_auth = true\n";
  text += "\n";
  text += "[features]\n";
  text += "goals = true\n";
  if (!config_reads_back(text, model, settings.service_root)) return fail(kInvalidConfig);
  return text;
}

Result<std::string> codex_credential_text(std::string_view secret) {
  json document = json::object();
  // Going through the JSON writer escapes quotes and backslashes in the secret, which plain
  // concatenation would not.
  document["OPENAI_API_KEY"] = std::string(secret);
  auto text = dump_client_json(document);
  if (!text) return fail(kCredentialText);
  return std::move(*text);
}

Status write_codex_files(const CodexFiles& files, const std::string& secret,
                         const std::string& config_text) {
  if (auto made = create_folder_of(files.config_file, kCreateCodexFolder); !made) return made;
  auto snapshots = snapshot_both(files);
  if (!snapshots) return snapshots.error();
  auto credential = codex_credential_text(secret);
  if (!credential) return credential.error();

  Status written =
      write_file_atomically(files.credential_file, *credential, kTempSuffix, kCodexClient);
  if (!written) {
    // Nothing was written: putting the snapshots back would only rewrite intact files, or fail
    // in a folder that refuses writes. Only a replace that lost its target needs it put back.
    const SnapshotEntry& before = (*snapshots)[0];
    if (still_as_taken(before) ||
        restore_snapshot(before.path, before.snapshot, kCodexSnapshotOwner)) {
      return written;
    }
    return fail(restore_failed_message(written.error().message));
  }
  (*snapshots)[0].written = FileSnapshot{*credential};
  written = write_file_atomically(files.config_file, config_text, kTempSuffix, kCodexClient);
  if (written) return {};
  if (restore_all(*snapshots, kCodexSnapshotOwner)) return written;
  return fail(restore_failed_message(written.error().message));
}

Status reset_codex_login(const CodexFiles& files, const std::function<Status()>& close_chatgpt) {
  auto snapshots = snapshot_both(files);
  if (!snapshots) return snapshots.error();
  if (Status closed = close_chatgpt(); !closed) return closed;
  if (!files.config_file.has_parent_path()) return fail(kNoConfigFolder);
  if (auto made = create_folder_of(files.config_file, kCreateConfigFolder); !made) return made;

  Status step = restore_snapshot(files.credential_file, FileSnapshot{}, kCodexSnapshotOwner);
  if (step) {
    (*snapshots)[0].written = FileSnapshot{};
    step = write_file_atomically(files.config_file, kCodexResetConfig, kTempSuffix, kCodexClient);
  }
  if (step) return {};
  if (restore_all(*snapshots, kCodexSnapshotOwner)) {
    return fail(restored_message(step.error().message));
  }
  return fail(restore_failed_message(step.error().message));
}

Result<bool> codex_login_is_reset(const CodexFiles& files) {
  auto snapshots = snapshot_both(files);
  if (!snapshots) return snapshots.error();
  const auto& [credential, config] = *snapshots;
  // The configuration must match byte for byte, so even one added blank line makes this false. A
  // failed snapshot is returned as an error instead of as false.
  return !credential.snapshot.bytes && config.snapshot.bytes == kCodexResetConfig;
}

}  // namespace tarnwick
