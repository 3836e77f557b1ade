#include "platform/utf16_win.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace tarnwick::platform {

std::optional<std::wstring> utf8_to_utf16(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  int in = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
}

std::wstring utf8_to_utf16_replacing(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int in = static_cast<int>(std::min<std::size_t>(utf8.size(), std::numeric_limits<int>::max()));
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::optional<std::string> utf16_to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  int in = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, out.data(), n, nullptr,
                          nullptr) != n) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tarnwick::platform
