#include "commands/check.hpp"

namespace tarnwick::commands {

// https://code.claude.com/docs/en/settings (managed settings, Linux and WSL)
std::filesystem::path default_claude_managed_settings() {
  return "/etc/claude-code/managed-settings.json";
}

}  // namespace tarnwick::commands
