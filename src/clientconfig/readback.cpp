#include "clientconfig/readback.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

#include "base/rules.hpp"
#include "base/text.hpp"
#include "clientconfig/claude_desktop.hpp"
#include "clientconfig/client_json.hpp"
#include "platform/files.hpp"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

// The file's content, or why it cannot be used; a missing file means the program never wrote
// it (or it was removed since).
Result<std::string> read_whole(const fs::path& file, std::string_view what) {
  platform::FileRead read = platform::read_file(file);
  if (read.outcome == platform::ReadOutcome::NotFound) {
    return fail(std::string(what) + " 不存在。");
  }
  if (read.outcome != platform::ReadOutcome::Ok) {
    return fail("无法读取 " + std::string(what) + "，请检查文件访问权限。");
  }
  return std::move(read.bytes);
}

Result<json> read_json(const fs::path& file, std::string_view what) {
  auto bytes = read_whole(file, what);
  if (!bytes) return bytes.error();
  auto doc = parse_client_json(*bytes);
  if (!doc) return fail(std::string(what) + " 不是有效的 JSON。");
  if (!doc->is_object()) return fail(std::string(what) + " 必须是 JSON 对象。");
  return std::move(*doc);
}

std::string string_at(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value from the file, shown in a message: one short line.
std::string one_word(std::string text) {
  if (text.size() > 80) text = text.substr(0, 80) + "…";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

Status points_here(const std::string& base_url, const Settings& settings, std::string_view what) {
  if (base_url.empty()) return fail(std::string(what) + " 中没有中转站地址。");
  if (without_trailing_slash(base_url) != settings.service_root) {
    // a URL the user typed may carry anything: keep it to one short line
    return fail(std::string(what) + " 指向 " + one_word(base_url) + "，不是本中转站 " +
                settings.service_root + "。");
  }
  return {};
}

// Top-level keys of a TOML table, with their values as TOML text, for naming what changed.
std::vector<std::pair<std::string, std::string>> flat_settings(const toml::table& table,
                                                               const std::string& prefix = "") {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, node] : table) {
    std::string name = prefix + std::string(key.str());
    if (const toml::table* sub = node.as_table()) {
      auto inner = flat_settings(*sub, name + ".");
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      std::ostringstream text;
      node.visit([&](const auto& v) { text << v; });
      out.emplace_back(name, text.str());
    }
  }
  return out;
}

}  // namespace

std::string without_trailing_slash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

Result<ClientSetup> read_codex_setup(const CodexFiles& files, const Settings& settings) {
  auto auth = read_json(files.credential_file, "auth.json");
  if (!auth) return auth.error();
  auto config_text = read_whole(files.config_file, "config.toml");
  if (!config_text) return config_text.error();
  toml::table config;
  try {
    config = toml::parse(*config_text);
  } catch (const toml::parse_error&) {
    return fail("config.toml 不是有效的 TOML。");
  }

  ClientSetup setup;
  setup.secret = string_at(*auth, "OPENAI_API_KEY");
  if (!has_non_space(setup.secret)) return fail("auth.json 中没有 API 密钥。");
  std::string provider = config["model_provider"].value_or(std::string());
  if (provider.empty()) return fail("config.toml 没有选择模型提供方（model_provider）。");
  setup.base_url = config["model_providers"][provider]["base_url"].value_or(std::string());
  if (auto here = points_here(setup.base_url, settings, "config.toml"); !here) return here.error();
  if (std::string wire = config["model_providers"][provider]["wire_api"].value_or(std::string());
      wire != "responses") {
    return fail("config.toml 的 wire_api 不是 \"responses\"，Codex 会用中转站不支持的接口。");
  }
  setup.model = config["model"].value_or(std::string());
  if (!is_valid_model_id(setup.model)) return fail("config.toml 中没有有效的模型。");

  // Changed by hand: name the settings that differ from what the program writes for this model.
  auto alone = build_codex_config(setup.model, settings, CodexReader::CliAlone);
  if (auto expected = build_codex_config(setup.model, settings);
      expected && *expected != *config_text && !(alone && *alone == *config_text)) {
    auto ours = flat_settings(toml::parse(*expected));
    auto theirs = flat_settings(config);
    std::vector<std::string> changed;
    auto named = [](const std::string& name) {
      return [&name](const auto& setting) { return setting.first == name; };
    };
    for (const auto& setting : theirs) {
      auto it = std::find_if(ours.begin(), ours.end(), named(setting.first));
      if (it == ours.end() || it->second != setting.second) changed.push_back(setting.first);
    }
    // Written for the desktop app only; the Codex kind leaves them out.
    auto desktop_only = [](const std::string& name) {
      return name == "disable_response_storage" || name == "network_access" ||
             name == "windows_wsl_setup_acknowledged";
    };
    for (const auto& setting : ours) {
      if (std::none_of(theirs.begin(), theirs.end(), named(setting.first)) &&
          !desktop_only(setting.first)) {
        changed.push_back(setting.first);
      }
    }
    std::string list;
    for (std::size_t i = 0; i < changed.size() && i < 5; ++i) list += (i ? "、" : "") + changed[i];
    if (changed.size() > 5) list += " 等";
    setup.notes.push_back(list.empty() ? "config.toml 的格式已被改动"
                                       : "config.toml 已被改动：" + list);
  }
  if (auth->size() > 1) setup.notes.push_back("auth.json 中还有其他登录信息");
  return setup;
}

Result<ClientSetup> read_claude_code_setup(const fs::path& file, const Settings& settings) {
  auto doc = read_json(file, "settings.json");
  if (!doc) return doc.error();
  auto env = doc->find("env");
  if (env == doc->end() || !env->is_object()) return fail("settings.json 中没有 env 设置。");
  ClientSetup setup;
  setup.base_url = string_at(*env, "ANTHROPIC_BASE_URL");
  if (auto here = points_here(setup.base_url, settings, "settings.json"); !here) {
    return here.error();
  }
  setup.secret = string_at(*env, "ANTHROPIC_AUTH_TOKEN");
  if (!has_non_space(setup.secret))
    return fail("settings.json 中没有 API 密钥（ANTHROPIC_AUTH_TOKEN）。");
  // ANTHROPIC_MODEL comes before the "model" setting in Claude Code's order
  setup.model = string_at(*env, "ANTHROPIC_MODEL");
  std::string top_model = string_at(*doc, "model");
  if (setup.model.empty()) setup.model = top_model;
  if (!is_valid_model_id(setup.model)) return fail("settings.json 中没有有效的模型。");
  if (!top_model.empty() && top_model != setup.model) {
    setup.notes.push_back("settings.json 的 model 已改为 " + one_word(top_model) +
                          "，但 ANTHROPIC_MODEL 优先");
  }
  // Members the program removes when it writes: someone put them back since.
  for (const char* name :
       {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
    if (env->contains(name)) {
      return fail(std::string("settings.json 的 env 中有 ") + name +
                  "，Claude Code 会改用云服务商而不是中转站。");
    }
  }
  for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}) {
    if (env->contains(name))
      setup.notes.push_back(std::string("settings.json 的 env 中有 ") + name);
  }
  return setup;
}

Result<ClientSetup> read_claude_desktop_setup(const fs::path& library, const Settings& settings) {
  auto index = read_library_index(library / std::string(kClaudeIndexName));
  if (!index) return index.error();
  std::string applied = string_at(*index, "appliedId");
  if (applied != kClaudeEntryId) {
    return fail(applied.empty() ? "Claude 没有启用 Tarnwick 配置。"
                                : "Claude 当前启用的是其他配置，不是 Tarnwick 配置。");
  }
  auto entry = read_json(library / (std::string(kClaudeEntryId) + ".json"), "Tarnwick 配置文件");
  if (!entry) return entry.error();
  if (string_at(*entry, "inferenceProvider") != "gateway" ||
      string_at(*entry, "inferenceGatewayAuthScheme") != "bearer") {
    return fail("Tarnwick 配置文件已被改动：不再使用网关和 bearer 认证。");
  }
  ClientSetup setup;
  setup.base_url = string_at(*entry, "inferenceGatewayBaseUrl");
  if (auto here = points_here(setup.base_url, settings, "Tarnwick 配置文件"); !here) {
    return here.error();
  }
  setup.secret = string_at(*entry, "inferenceGatewayApiKey");
  if (!has_non_space(setup.secret)) return fail("Tarnwick 配置文件中没有 API 密钥。");
  auto models = entry->find("inferenceModels");
  if (models != entry->end() && models->is_array() && !models->empty() &&
      (*models)[0].is_string()) {
    setup.model = (*models)[0].get<std::string>();
  }
  if (!is_valid_model_id(setup.model)) return fail("Tarnwick 配置文件中没有有效的模型。");
  return setup;
}

}  // namespace tarnwick
