#pragma once

#include <istream>
#include <mutex>
#include <ostream>

#include "app/dispatch.hpp"

namespace tarnwick {

// Reads one call per line ({"id", "cmd", "args"}) and writes one answer per line, in completion
// order. Returns when input has ended and every call in flight has been answered.
void run_json_lines(Dispatcher& dispatcher, TaskRunner& runner, std::istream& in,
                    std::ostream& out);

}  // namespace tarnwick
