#pragma once

#include <string_view>
#include <vector>

namespace tarnwick {

// The two packaged apps the program closes and starts.
enum class DesktopClient { ChatGPT, Claude };

struct DesktopClientTraits {
  std::string_view display_name;                  // used inside messages
  std::string_view discovery_names;               // VELLORO_CLIENT_NAMES
  std::vector<std::string_view> entry_names;      // accepted entry names, ASCII case ignored
  std::vector<std::string_view> app_id_prefixes;  // against the lower-cased AppID
  bool named_entry_first;                         // ChatGPT: entries named "ChatGPT" first
  std::string_view process_names;                 // VELLORO_PROCESS_NAMES
};

const DesktopClientTraits& traits(DesktopClient client);

}  // namespace tarnwick
