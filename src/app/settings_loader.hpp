#pragma once

#include "base/settings.hpp"

namespace tarnwick {

// The compiled-in settings; dev builds let TARNWICK_SERVICE_ROOT point them at a local relay.
Settings load_settings();

}  // namespace tarnwick
