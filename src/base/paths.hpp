#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace tarnwick {

// Paths travel through the program as UTF-8; these are the only conversions. A Linux path is
// bytes and need not be UTF-8: path_to_utf8 then passes the bytes on as they are.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// A path for people to read: what is not UTF-8 (a Linux name, a lone surrogate on Windows) is
// shown as U+FFFD.
inline std::string path_for_display(const std::filesystem::path& p) {
  try {
    return replace_invalid_utf8(path_to_utf8(p));
  } catch (const std::exception&) {
    return "\xEF\xBF\xBD";
  }
}

}  // namespace tarnwick
