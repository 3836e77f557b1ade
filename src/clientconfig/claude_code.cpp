/*
 * Edits Claude Code's JSON settings by reading the whole file, changing the parsed document and
 * writing it back, so members it does not touch are carried through. The write sets four members
 * in "env" plus the top-level "model"; the restore takes them out by name and keeps no state
 * between the two calls, so the file itself is the only evidence of what was written. Both go
 * through the same size limit, parser and atomic writer, and neither replaces the file once a
 * check has failed.
 */
#include "clientconfig/claude_code.hpp"

#include <array>
#include <optional>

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
constexpr const char* kUnreadable = "无法读取 Claude Code 配置。";
constexpr const char* kNotJson = "Claude Code 配置不是有效的 JSON，请修复 settings.json 后重试。";
constexpr const char* kNotObject = "Claude Code 配置必须是 JSON 对象。";
constexpr const char* kEnvNotObject = "Claude Code 配置中的 env 必须是 JSON 对象。";
constexpr const char* kCannotWrite = "无法生成 Claude Code 配置。";
constexpr const char* kNoFolder = "无法定位 Claude Code 配置目录。";
constexpr const char* kCreateFolder = "无法创建 Claude Code 配置目录。";

// Other ways of signing in or reaching a model would take precedence over the relay.
constexpr std::array<const char*, 5> kCompetingMembers = {
    "ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};

// Without it Claude Code swaps an older model id for a newer one, which the relay may not serve.
constexpr const char* kNoModelRemap = "CLAUDE_CODE_DISABLE_LEGACY_MODEL_REMAP";

// What the write puts into "env" and the restore takes out again, whatever their values.
constexpr std::array<const char*, 4> kOurMembers = {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN",
                                                    "ANTHROPIC_MODEL", kNoModelRemap};

// Separates text that does not parse from valid JSON of another kind, such as an array, so each
// gets its own message. Callers may rely on the result being an object.
Result<json> parse_settings(std::string_view bytes) {
  auto document = parse_client_json(bytes);
  if (!document) return fail(kNotJson);
  if (!document->is_object()) return fail(kNotObject);
  return std::move(*document);
}

}  // namespace

Result<std::filesystem::path> claude_settings_location() {
  // A variable that is set but empty counts as unset and falls through to the profile folder.
  if (auto dir = platform::get_env("CLAUDE_CONFIG_DIR"); dir && !dir->empty()) {
    return path_from_utf8(*dir) / "settings.json";
  }
  auto profile = platform::profile_folder();
  if (!profile) return fail(kNoHome);
  return *profile / ".claude" / "settings.json";
}

Status write_claude_code_settings(const std::filesystem::path& file, const std::string& secret,
                                  const std::string& model, const Settings& settings) {
  // NotFound passes both checks below and leaves the document an empty object, so a first write
  // creates the file.
  platform::FileRead read = platform::read_file(file, kMaxClientFileBytes);
  if (read.outcome == platform::ReadOutcome::TooLarge) return fail(std::string(kTooLargeMessage));
  if (read.outcome == platform::ReadOutcome::Failed) return fail(kUnreadable);
  if (!is_valid_model_id(model)) return fail(kInvalidModel);

  json document = json::object();
  if (read.outcome == platform::ReadOutcome::Ok) {
    auto parsed = parse_settings(read.bytes);
    if (!parsed) return parsed.error();
    document = std::move(*parsed);
  }
  // An absent "env" is created, but one of another type is refused rather than overwritten, since
  // its content would be lost.
  auto env = document.find("env");
  if (env == document.end()) {
    env = document.emplace("env", json::object()).first;
  } else if (!env->is_object()) {
    return fail(kEnvNotObject);
  }
  // Erasing by name does nothing for an absent member. The restore works from kOurMembers, so it
  // does not put these back.
  for (const char* name : kCompetingMembers) env->erase(name);
  (*env)["ANTHROPIC_BASE_URL"] = settings.service_root;
  (*env)["ANTHROPIC_AUTH_TOKEN"] = secret;
  (*env)["ANTHROPIC_MODEL"] = model;
  (*env)[kNoModelRemap] = "1";
  // The same id goes into "env" and here; the restore compares the two to tell whether this value
  // is still the one written.
  document["model"] = model;

  auto bytes = dump_client_json(document);
  if (!bytes) return fail(kCannotWrite);
  // A bare file name has no parent, and there would be no folder to create below.
  if (!file.has_parent_path()) return fail(kNoFolder);
  // The file will hold the secret, hence the request for owner-only folders.
  if (!platform::create_directories(file.parent_path(), /*owner_only=*/true)) {
    return fail(kCreateFolder);
  }
  return write_file_atomically(file, *bytes, kClaudeCodeSuffix, kClaudeCodeClient);
}

// A missing file or a missing "env" is a plain false, not an error: there is nothing to take out.
// Unreadable or malformed content does fail, and the file is then not rewritten.
Result<bool> restore_claude_code_settings(const std::filesystem::path& file) {
  platform::FileRead read = platform::read_file(file, kMaxClientFileBytes);
  if (read.outcome == platform::ReadOutcome::NotFound) return false;
  if (read.outcome == platform::ReadOutcome::TooLarge) return fail(std::string(kTooLargeMessage));
  if (read.outcome == platform::ReadOutcome::Failed) return fail(kUnreadable);
  auto parsed = parse_settings(read.bytes);
  if (!parsed) return parsed.error();
  json& document = *parsed;

  auto env = document.find("env");
  if (env == document.end()) return false;
  if (!env->is_object()) return fail(kEnvNotObject);

  bool removed_any = false;
  std::optional<std::string> removed_model;
  for (const char* name : kOurMembers) {
    auto member = env->find(name);
    if (member == env->end()) continue;
    removed_any = true;
    if (member->is_string() && std::string_view(name) == "ANTHROPIC_MODEL") {
      // Copied out before the erase below destroys the member; the top-level "model" is compared
      // with it afterwards.
      removed_model = member->get<std::string>();
    }
    env->erase(member);
  }
  // Nothing of ours was there: leave the file's bytes alone, also an empty "env".
  if (!removed_any) return false;
  // An "env" that still holds other members stays; only one emptied by the loop goes.
  if (env->empty()) document.erase(env);
  if (removed_model) {
    auto top_model = document.find("model");
    // Removed only while it equals the ANTHROPIC_MODEL just taken out. If both were written as "a"
    // and the user later set "model" to "b", "b" stays. Without a string ANTHROPIC_MODEL, "model"
    // is not touched at all.
    if (top_model != document.end() && top_model->is_string() &&
        top_model->get_ref<const std::string&>() == *removed_model) {
      document.erase(top_model);
    }
  }

  auto bytes = dump_client_json(document);
  if (!bytes) return fail(kCannotWrite);
  if (auto written = write_file_atomically(file, *bytes, kClaudeCodeSuffix, kClaudeCodeClient);
      !written) {
    return written.error();
  }
  return true;
}

}  // namespace tarnwick
