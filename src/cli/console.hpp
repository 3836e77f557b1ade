#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.hpp"

namespace tarnwick::cli {

// What the command line for people needs from the world: the dispatcher, the user's terminal
// and the two output streams (results on out; prompts, progress and failures on err).
class Console {
 public:
  Console(Dispatcher& dispatcher, std::ostream& out, std::ostream& err);

  // Dispatches one call and waits for its answer. While it waits, a progress line with the
  // status text turns on stderr when stderr is a terminal.
  Answer call(std::string_view command, json args, std::string_view status);

  // True when questions can be asked: stdin is a terminal.
  bool interactive() const { return interactive_; }
  // Asks on stderr and reads one line; nullopt at end of input.
  std::optional<std::string> ask(std::string_view prompt, bool hidden = false);
  // A numbered list; Enter takes the preselected entry when there is one. nullopt when input
  // ends first.
  std::optional<std::size_t> choose(std::string_view title, const std::vector<std::string>& items,
                                    std::optional<std::size_t> preselected);
  // Shows the text and asks for yes or no; only "y" or "yes" (any case) agrees.
  bool confirm(std::string_view text);

  std::ostream& out;
  std::ostream& err;

 private:
  Dispatcher& dispatcher_;
  bool interactive_;
  bool progress_;
};

// Amounts as the window shows them: "US$1,234.50", "-US$0.25".
std::string format_usd(double amount);
// Terminal columns a text takes: two for East Asian wide characters, one otherwise.
std::size_t display_width(std::string_view text);
// Rows of columns, each padded to its widest cell, two spaces apart.
void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows);

// Text from outside (the relay's names and messages, file names) made safe for a terminal:
// control characters (C0, DEL, C1) and bytes that are not UTF-8 become U+FFFD, so a name cannot
// move the cursor, clear the screen or retitle the window.
std::string shown(std::string_view text);

// The name a misspelt word was most likely meant to be, when one is close enough.
std::optional<std::string_view> closest_name(std::string_view word,
                                             const std::vector<std::string_view>& names);

}  // namespace tarnwick::cli
