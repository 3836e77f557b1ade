#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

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

// UTF-8 of a wide text, for test messages.
inline std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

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

// A message box titled "Tarnwick" (dialog class #32770) of the process, or nullptr.
inline HWND find_box(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t cls[16] = {}, title[32] = {};
        GetClassNameW(hwnd, cls, 16);
        GetWindowTextW(hwnd, title, 32);
        if (owner == s->pid && std::wstring(cls) == L"#32770" &&
            std::wstring(title) == L"Tarnwick") {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The message box's text (its static control has the id 0xFFFF), once it has one.
inline std::wstring box_text(HWND box) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    wchar_t text[512] = {};
    SendMessageW(GetDlgItem(box, 0xFFFF), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    if (text[0] || std::chrono::steady_clock::now() > until) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tarnwick::wintest
