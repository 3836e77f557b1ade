#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// Paths travel through the program as UTF-8; these are the only conversions.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace tarnwick
