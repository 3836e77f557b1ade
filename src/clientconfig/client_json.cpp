#include "clientconfig/client_json.hpp"

#include <utility>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The pretty writer recurses once per level; far beyond anything a settings file holds, and
// well within a worker thread's stack.
constexpr std::size_t kMaxWritableDepth = 1000;

bool nested_deeper_than(const json& document, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> pending{{&document, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

std::optional<json> parse_client_json(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  // The parser would skip a second mark on its own; the file is not JSON with two.
  if (bytes.starts_with(kByteOrderMark)) return std::nullopt;
  return parse_json(bytes);
}

std::optional<std::string> dump_client_json(const json& document) {
  if (nested_deeper_than(document, kMaxWritableDepth)) return std::nullopt;
  try {
    return document.dump(2);
  } catch (const json::exception&) {
    return std::nullopt;  // a string that is not valid UTF-8
  }
}

}  // namespace tarnwick
