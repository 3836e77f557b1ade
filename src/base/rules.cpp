/*
 * Checks model names against a fixed ASCII alphabet and reorders an offered list so that a chosen
 * name leads it.
 */
#include "base/rules.hpp"

#include <algorithm>

namespace tarnwick {

bool is_valid_model_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == ':' || c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> chosen_model_first(
    const std::string& chosen, const std::vector<std::string>& offered) {
  if (std::find(offered.begin(), offered.end(), chosen) == offered.end()) return std::nullopt;
  std::vector<std::string> ordered{chosen};
  for (const auto& id : offered) {
    // The search covers the chosen name as well: with b chosen and a, b, a offered, the result is
    // b, a.
    if (std::find(ordered.begin(), ordered.end(), id) == ordered.end()) ordered.push_back(id);
  }
  return ordered;
}

}  // namespace tarnwick
