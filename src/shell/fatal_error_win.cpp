#include <windows.h>

#include <string>

#include "platform/url_open.hpp"
#include "platform/utf16_win.hpp"
#include "shell/shell.hpp"
#include "shell/startup_messages_win.hpp"

namespace tarnwick {

void show_fatal_error(const Failure& failure) {
  const std::string& message = failure.message;
  // Offline machines and Windows 10 LTSC have no runtime, or an old one: offer the way to get one.
  if (failure.code == ErrorCode::RuntimeUnavailable) {
    std::wstring text = platform::utf8_to_utf16_replacing(message + "\n\n" + kOpenRuntimeDownload);
    int answer = MessageBoxW(nullptr, text.c_str(), L"Tarnwick",
                             MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND);
    if (answer == IDYES) (void)platform::open_in_default_browser(kRuntimeDownloadLink);
    return;
  }
  std::wstring text = platform::utf8_to_utf16_replacing(message);
  MessageBoxW(nullptr, text.c_str(), L"Tarnwick", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace tarnwick
