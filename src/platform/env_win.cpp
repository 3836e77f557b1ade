#include <windows.h>

#include <algorithm>
#include <cwchar>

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

namespace {

// One value of an environment key in the registry. RRF_RT_REG_SZ also takes a REG_EXPAND_SZ
// value and returns it expanded (the expanded size is only known on the second try).
std::optional<std::string> registry_env(HKEY root, const wchar_t* key, const std::wstring& name) {
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS rc =
        RegGetValueW(root, key, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (rc == ERROR_MORE_DATA) {
      value.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    value.resize(
        wcsnlen(value.c_str(), std::min<std::size_t>(value.size(), bytes / sizeof(wchar_t))));
    return utf16_to_utf8(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<UserEnvValue> user_environment_variable(const std::string& name) {
  auto wide_name = utf8_to_utf16(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  if (auto user = registry_env(HKEY_CURRENT_USER, L"Environment", *wide_name)) {
    return UserEnvValue{std::move(*user), EnvScope::User};
  }
  if (auto system = registry_env(
          HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
          *wide_name)) {
    return UserEnvValue{std::move(*system), EnvScope::System};
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
