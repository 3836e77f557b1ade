#include <termios.h>
#include <unistd.h>

#include <cerrno>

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

// Byte by byte with echo, line editing and signals off, so Ctrl-C ends the prompt here and the
// terminal is never left without echo.
std::optional<std::string> read_hidden(const termios& saved) {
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
    if (c == saved.c_cc[VINTR]) return std::nullopt;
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

std::optional<std::string> read_terminal_line(bool hidden) {
  termios saved{};
  if (hidden && ::tcgetattr(STDIN_FILENO, &saved) == 0) return read_hidden(saved);
  return read_stdin_line();
}

}  // namespace tarnwick::cli
