#include <windows.h>

#include "cli/terminal.hpp"
#include "platform/utf16_win.hpp"

namespace tarnwick::cli {

namespace {

bool console_mode(DWORD which, DWORD& mode) {
  HANDLE h = ::GetStdHandle(which);
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// Puts the console's input mode back however the prompt ends.
class ConsoleMode {
 public:
  ConsoleMode(HANDLE h, DWORD saved) : h_(h), saved_(saved) {}
  ~ConsoleMode() { ::SetConsoleMode(h_, saved_); }
  ConsoleMode(const ConsoleMode&) = delete;
  ConsoleMode& operator=(const ConsoleMode&) = delete;

 private:
  HANDLE h_;
  DWORD saved_;
};

// The console's own line editing, read as UTF-16 so any typed character survives.
std::optional<std::string> read_console_line(HANDLE in) {
  std::wstring line;
  wchar_t chunk[256];
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(in, chunk, 256, &got, nullptr) || got == 0) return std::nullopt;
    line.append(chunk, got);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  return platform::utf16_to_utf8(line);
}

}  // namespace

bool stdin_is_terminal() {
  DWORD mode = 0;
  return console_mode(STD_INPUT_HANDLE, mode);
}

bool stderr_is_terminal() {
  DWORD mode = 0;
  return console_mode(STD_ERROR_HANDLE, mode);
}

void prepare_console() {
  ::SetConsoleOutputCP(CP_UTF8);
  DWORD mode = 0;
  // Lets the progress line clear itself with the same escape sequence as elsewhere.
  if (console_mode(STD_ERROR_HANDLE, mode)) {
    ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

std::optional<std::string> read_terminal_line(bool hidden) {
  DWORD mode = 0;
  if (console_mode(STD_INPUT_HANDLE, mode)) {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!hidden) return read_console_line(in);
    if (!::SetConsoleMode(in,
                          (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
      return std::nullopt;
    }
    ConsoleMode restore(in, mode);
    return read_console_line(in);
  }
  return read_stdin_line();
}

}  // namespace tarnwick::cli
