#pragma once

#include <string>

#include "base/result.hpp"
#include "base/settings.hpp"

namespace tarnwick {

// The shell's own command: opens the purchase page in the default browser and nothing else.
bool url_allowed(const Settings& settings, const std::string& url);
Status open_url(const Settings& settings, const std::string& url);

}  // namespace tarnwick
