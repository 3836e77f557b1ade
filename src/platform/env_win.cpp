#include <windows.h>

#include "platform/env.hpp"
#include "platform/utf16_win.hpp"

namespace tarnwick::platform {

std::optional<std::string> get_env(const std::string& name) {
  // The process environment block, not the C runtime's copy: it is what child processes inherit
  // and what SetEnvironmentVariableW changes.
  auto wide_name = utf8_to_utf16(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      if (GetLastError() == ERROR_SUCCESS) return std::string();  // set, but empty
      return std::nullopt;
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // n is the size needed, terminator included
  }
  // A value that is not valid UTF-16 cannot be passed on as UTF-8; it counts as unset.
  return utf16_to_utf8(value);
}

}  // namespace tarnwick::platform
