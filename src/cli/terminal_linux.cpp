#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "cli/terminal.hpp"

namespace tarnwick::cli {

namespace {

// Puts the terminal's settings back however the prompt ends.
class TerminalMode {
 public:
  explicit TerminalMode(const termios& saved) : saved_(saved) {}
  ~TerminalMode() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

 private:
  termios saved_;
};

void drop_last_character(std::string& line) {
  while (!line.empty()) {
    bool continuation = (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80;
    line.pop_back();
    if (!continuation) break;
  }
}

// Set once before the handler is installed; read by the handler only.
volatile sig_atomic_t clear_progress_line = 0;

void write_all(const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Only async-signal-safe calls: write and _exit.
void cancel(int) {
  static constexpr char clear[] = "\r\033[K";
  static constexpr char text[] = "已取消。\n";
  if (clear_progress_line) write_all(clear, sizeof clear - 1);
  write_all(text, sizeof text - 1);
  ::_exit(130);
}

// Byte by byte with echo, line editing and signals off, so Ctrl-C ends the prompt here and the
// terminal is never left without echo.
std::optional<std::string> read_hidden(const termios& saved, bool& interrupted) {
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return std::nullopt;
  TerminalMode restore(saved);
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n' || c == '\r') return line;
    if (c == saved.c_cc[VINTR]) {
      interrupted = true;
      return std::nullopt;
    }
    if (c == saved.c_cc[VEOF]) {
      if (line.empty()) return std::nullopt;
      continue;
    }
    if (c == saved.c_cc[VERASE] || c == '\b' || c == 0x7f) {
      drop_last_character(line);
    } else if (c == saved.c_cc[VKILL]) {
      line.clear();
    } else {
      line.push_back(c);
    }
  }
}

}  // namespace

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void prepare_console() {}

void cancel_on_interrupt() {
  clear_progress_line = stderr_is_terminal() ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = cancel;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void exit_cancelled() {
  cancel(SIGINT);
  ::_exit(130);  // not reached; tells the compiler so
}

std::optional<std::string> read_terminal_line(bool hidden) {
  termios saved{};
  if (hidden && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    bool interrupted = false;
    auto line = read_hidden(saved, interrupted);  // echo is back on when it returns
    if (interrupted) exit_cancelled();
    return line;
  }
  return read_stdin_line();
}

std::tm local_time(std::int64_t seconds_since_1970) {
  std::time_t t = static_cast<std::time_t>(seconds_since_1970);
  std::tm fields{};
  ::localtime_r(&t, &fields);
  return fields;
}

}  // namespace tarnwick::cli
