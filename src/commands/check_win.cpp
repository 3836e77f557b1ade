#include "commands/check.hpp"

namespace tarnwick::commands {

// https://code.claude.com/docs/en/settings (managed settings, Windows)
std::filesystem::path default_claude_managed_settings() {
  return L"C:\\Program Files\\ClaudeCode\\managed-settings.json";
}

}  // namespace tarnwick::commands
