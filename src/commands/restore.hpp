#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/context.hpp"

// Undoing what the program did to each client. Local files and apps only: no lock, no sign-in.
namespace tarnwick::commands {

struct LaunchOutcome {
  std::optional<std::string> launch_error;  // null when the client was started again
};

Result<LaunchOutcome> reset_chatgpt_login(Context& ctx);
Result<bool> restore_claude_code(Context& ctx);
Result<LaunchOutcome> restore_claude_desktop(Context& ctx);

ordered_json to_json(const LaunchOutcome& r);

}  // namespace tarnwick::commands
