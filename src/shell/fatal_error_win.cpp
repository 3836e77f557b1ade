#include <windows.h>

#include "platform/utf16_win.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

void show_fatal_error(const std::string& message) {
  std::wstring text = platform::utf8_to_utf16_replacing(message);
  MessageBoxW(nullptr, text.c_str(), L"Tarnwick", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tarnwick
