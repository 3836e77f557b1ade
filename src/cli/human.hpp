#pragma once

#include <ostream>
#include <span>

#include "app/dispatch.hpp"
#include "base/settings.hpp"

namespace tarnwick::cli {

enum ExitCode : int { kDone = 0, kFailed = 1, kUsage = 2 };

// The subcommands for people (login, groups, apply ...): each builds calls of the same
// commands the window uses and waits for their answers. args are the words after the
// program's name ("--help" gives the whole program's help; http_bridge says whether it
// mentions --http). Returns the exit code: 0 done, 1 the command failed, 2 a usage error.
int run_subcommand(std::span<const std::string> args, Dispatcher& dispatcher,
                   const Settings& settings, bool http_bridge, std::ostream& out,
                   std::ostream& err);

}  // namespace tarnwick::cli
