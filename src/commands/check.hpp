#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "clientconfig/readback.hpp"
#include "commands/clients.hpp"
#include "commands/context.hpp"

// "Does it work?": the connection check of one client kind, from its files on disk to one real
// request to the relay, step by step.
namespace tarnwick::commands {

struct CheckStep {
  std::string step;        // "files", "overrides", "key", "model", "request"
  std::optional<bool> ok;  // none: skipped, with the reason in detail
  std::string detail;      // one line for the user, never a secret
  std::int64_t ms = 0;
};

enum class InferenceApi { Responses, Messages };

// What a variable or a managed file does to a client that reads these files.
struct Override {
  bool breaks;       // the client will not use what the files say
  std::string text;  // names the variable and where it is set, never its value
};

// The per-writer part of the check, named in the writer's row of the client table.
struct ClientCheck {
  Result<ClientSetup> (*read)(const ClientFiles& files, const Settings& settings);
  std::vector<Override> (*overrides)(const ClientFiles& files, const ClientSetup* setup,
                                     const Services& services);
  InferenceApi api;
  // The files are found from the desktop app's AppID, so the app is looked for first.
  bool needs_app_id;
};

extern const ClientCheck kCodexCheck;
extern const ClientCheck kClaudeCodeCheck;
extern const ClientCheck kClaudeDesktopCheck;

// Claude Code's managed settings file, which wins over the user's settings.
std::filesystem::path default_claude_managed_settings();

// The client's files as they are on disk now, read back as the client will read them. files is
// empty when they cannot be found; problem says why setup is empty.
struct FilesOnDisk {
  std::optional<ClientFiles> files;
  std::optional<ClientSetup> setup;
  std::string problem;
};
FilesOnDisk read_files_on_disk(const ClientKind& kind, const Settings& settings);

Result<std::vector<CheckStep>> check_client(Context& ctx, const std::string& client);
// One step of the check ("files", "overrides", "key", "model" or "request") on the files as they
// are now: the window runs the five side by side and shows each as it ends.
Result<CheckStep> check_client_step(Context& ctx, const std::string& client,
                                    const std::string& step);

// The relay's error text as the check shows it: control characters gone, one line, short, the
// secret masked.
std::string one_line(std::string_view text, std::string_view secret);

ordered_json to_json(const CheckStep& step);

}  // namespace tarnwick::commands
