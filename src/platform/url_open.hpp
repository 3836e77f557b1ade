#pragma once

#include <string>

namespace tarnwick::platform {

// Opens the address in the user's default browser (ShellExecuteW / the GIO default handler).
bool open_in_default_browser(const std::string& url);

}  // namespace tarnwick::platform
