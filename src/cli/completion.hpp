#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cli {

struct CompletionOption {
  std::string_view name;        // "--platform"
  std::string_view short_name;  // "-y", or empty
  bool takes_value = false;
  std::vector<std::string_view> values;  // the choices of its value, when there is a fixed set
  std::string_view help;
};

struct CompletionCommand {
  std::string_view name;
  std::string_view summary;
  std::vector<std::string_view> first_words;  // choices for the first word after the name
  std::vector<CompletionOption> options;
};

// The completion script of tarnwick-cli for "bash", "zsh" or "fish", made from the
// subcommands and the global options; nullopt for another shell.
std::optional<std::string> completion_script(std::string_view shell,
                                             const std::vector<CompletionCommand>& commands,
                                             const std::vector<CompletionOption>& globals);

}  // namespace tarnwick::cli
