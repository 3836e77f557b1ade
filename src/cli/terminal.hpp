#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace tarnwick::cli {

// The standard streams as the operating system sees them.
bool stdin_is_terminal();
bool stderr_is_terminal();

// Makes the console take and show UTF-8 (Windows); nothing to do elsewhere.
void prepare_console();

// From here on Ctrl-C ends the program the same way wherever it comes: the progress line is
// cleared, "已取消。" goes to stderr and the exit code is 130.
void cancel_on_interrupt();
[[noreturn]] void exit_cancelled();

// One line typed on the terminal that is stdin, without its line end; nullopt at the end of
// input. Ctrl-C ends the program through exit_cancelled(). A hidden line is not echoed, and echo
// is back on before the program goes on or ends.
std::optional<std::string> read_terminal_line(bool hidden);

// One line of stdin when it is not a terminal (a pipe, a file), without its line end.
std::optional<std::string> read_stdin_line();

// The calendar fields of a moment in the user's own time zone.
std::tm local_time(std::int64_t seconds_since_1970);

}  // namespace tarnwick::cli
