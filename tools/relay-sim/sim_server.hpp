#pragma once

#include <httplib.h>

#include "sim_state.hpp"

namespace tarnwick::relay_sim {

// Registers the account service, the model gateway and the admin endpoints on the server.
// The state must outlive the server.
void install_routes(httplib::Server& server, SimState& state);

}  // namespace tarnwick::relay_sim
