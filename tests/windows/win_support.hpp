#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "../support/temp_dir.hpp"

// Temporary folders, environment changes and file helpers for the Windows tests. The
// environment is the process block that GetEnvironmentVariableW and child processes see.
namespace tarnwick::wintest {

inline std::optional<std::wstring> read_env(const std::wstring& name) {
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
  value.resize(n);
  return value;
}

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, old] : saved_)
      SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
  }
  void set(const std::wstring& name, const std::wstring& value) {
    remember(name);
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  void unset(const std::wstring& name) {
    remember(name);
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }

 private:
  void remember(const std::wstring& name) {
    if (!saved_.count(name)) saved_[name] = read_env(name);
  }
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// The portable helpers, under the names these tests use.
using testing::read_all;
using testing::TempDir;
using testing::write_all;

// The folder of the running test program, where its helper programs are built.
inline std::filesystem::path program_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
}

}  // namespace tarnwick::wintest
