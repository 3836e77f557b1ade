#pragma once

#include <optional>
#include <string>

namespace tarnwick::cli {

// The standard streams as the operating system sees them.
bool stdin_is_terminal();
bool stderr_is_terminal();

// Makes the console take and show UTF-8 (Windows); nothing to do elsewhere.
void prepare_console();

// One line typed on the terminal that is stdin, without its line end; nullopt at the end of
// input or when the user interrupts (Ctrl-C). A hidden line is not echoed, and echo is back on
// afterwards.
std::optional<std::string> read_terminal_line(bool hidden);

// One line of stdin when it is not a terminal (a pipe, a file), without its line end.
std::optional<std::string> read_stdin_line();

}  // namespace tarnwick::cli
