#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/dispatch.hpp"

namespace tarnwick::cli {

// tarnwick-cli check [CLIENT|all] [--json]: the connection check of one client, or of every
// set of client files in turn. args are the words after "check"; open_session readies the
// session before the first check. Exit code 0 when no step failed.
int run_check(std::span<const std::string> args, Dispatcher& dispatcher, std::ostream& out,
              std::ostream& err, const std::function<void()>& open_session);

}  // namespace tarnwick::cli
