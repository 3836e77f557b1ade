#pragma once

#include <mutex>
#include <ostream>
#include <span>
#include <string>

#include "app/dispatch.hpp"
#include "base/settings.hpp"
#include "commands/app_state.hpp"
#include "commands/context.hpp"

namespace tarnwick::cli {

enum ExitCode : int { kDone = 0, kFailed = 1, kUsage = 2, kCancelled = 130 };

// What the subcommands work with: the dispatcher of the window's commands, the state and
// services behind it (the stored session is put into the slot here; --verbose wraps the HTTP
// client), and whether this build has --http.
struct Frontend {
  Dispatcher& dispatcher;
  AppState& state;
  Services& services;
  const Settings& settings;
  bool http_bridge = false;
  std::mutex log_mutex;  // --verbose lines come from the calls' own threads
};

// The subcommands for people (login, groups, apply ...): each builds calls of the same
// commands the window uses and waits for their answers. args are the words after the
// program's name. Returns the exit code: 0 done, 1 the command failed, 2 a usage error (130
// after Ctrl-C, which ends the process at once).
int run_subcommand(std::span<const std::string> args, Frontend& frontend, std::ostream& out,
                   std::ostream& err);

// The ids a failure's command-line wording names: the ones given, else what to fill in.
struct WordingHints {
  std::string group = "分组ID";
  std::string key = "密钥ID";
  std::string relay_host = "";  // named where the relay could not be reached
};

// A failed call's message in words for this command line, where the window's text points at its
// buttons; recognised by the failure's code, so a reworded message keeps its wording.
std::string cli_wording(ErrorCode code, const std::string& message, const WordingHints& hints);

// The whole program's help, as --help prints it.
void print_program_help(std::ostream& out, bool http_bridge);

}  // namespace tarnwick::cli
