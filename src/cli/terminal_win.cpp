#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "cli/terminal.hpp"
#include "platform/utf16_win.hpp"

namespace tarnwick::cli {

namespace {

bool console_mode(DWORD which, DWORD& mode) {
  HANDLE h = ::GetStdHandle(which);
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// Read by the console's control handler, which runs on a thread of its own.
std::atomic<bool> clear_progress_line{false};
// The input mode to put back when Ctrl-C ends a hidden prompt; 0 when none is changed.
std::atomic<DWORD> saved_input_mode{0};

void write_err(const char* text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err != INVALID_HANDLE_VALUE && err != nullptr) {
    ::WriteFile(err, text, static_cast<DWORD>(::lstrlenA(text)), &written, nullptr);
  }
}

// The console's output code page and error mode from before prepare_console, put back however the
// program ends: the console is the user's and outlives us. 0: nothing to put back.
std::atomic<UINT> saved_output_cp{0};
std::atomic<DWORD> saved_error_mode{0};
std::atomic<bool> error_mode_changed{false};

void restore_console() {
  if (UINT cp = saved_output_cp.exchange(0)) ::SetConsoleOutputCP(cp);
  if (error_mode_changed.exchange(false)) {
    ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), saved_error_mode.load());
  }
}

[[noreturn]] void cancel() {
  if (DWORD mode = saved_input_mode.load())
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), mode);
  if (clear_progress_line) write_err("\r\033[K");
  write_err("已取消。\n");
  // ExitProcess runs no atexit handlers; the text above still needed UTF-8.
  restore_console();
  ::ExitProcess(130);
}

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  cancel();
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
  static const bool restored_at_exit = std::atexit(restore_console) == 0;
  (void)restored_at_exit;
  UINT cp = ::GetConsoleOutputCP();
  if (cp != 0 && cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) saved_output_cp = cp;
  DWORD mode = 0;
  // Lets the progress line clear itself with the same escape sequence as elsewhere.
  if (!error_mode_changed && console_mode(STD_ERROR_HANDLE, mode) &&
      ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE),
                       mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    saved_error_mode = mode;
    error_mode_changed = true;
  }
}

void cancel_on_interrupt() {
  clear_progress_line = stderr_is_terminal();
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

void exit_cancelled() {
  cancel();
}

std::tm local_time(std::int64_t seconds_since_1970) {
  std::time_t t = static_cast<std::time_t>(seconds_since_1970);
  std::tm fields{};
  ::localtime_s(&fields, &t);
  return fields;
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
    saved_input_mode = mode;
    ConsoleMode restore(in, mode);
    auto line = read_console_line(in);
    saved_input_mode = 0;
    return line;
  }
  return read_stdin_line();
}

}  // namespace tarnwick::cli
