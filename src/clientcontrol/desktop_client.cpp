#include "clientcontrol/desktop_client.hpp"

#include "clientcontrol/messages.hpp"

namespace tarnwick {

const DesktopClientTraits& traits(DesktopClient client) {
  static const DesktopClientTraits chatgpt{
      .display_name = "ChatGPT",
      .discovery_names = "ChatGPT|Codex",
      .entry_names = {"ChatGPT", "Codex"},
      .app_id_prefixes = {"openai.codex_", "openai.chatgpt"},
      .named_entry_first = true,
      .process_names = "ChatGPT|Codex",
  };
  static const DesktopClientTraits claude{
      .display_name = "Claude",
      .discovery_names = "Claude",
      .entry_names = {"Claude"},
      .app_id_prefixes = {"claude_"},
      .named_entry_first = false,
      .process_names = "claude",
  };
  return client == DesktopClient::ChatGPT ? chatgpt : claude;
}

std::string client_message(DesktopClient client, std::string_view before, std::string_view after) {
  std::string text(before);
  text.append(traits(client).display_name);
  text.append(after);
  return text;
}

std::string close_failure_message(DesktopClient client) {
  return client_message(client, "无法关闭 ", " 客户端，请完全退出客户端后重试。");
}

}  // namespace tarnwick
