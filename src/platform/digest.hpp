#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// SHA-256 of the bytes as 64 lower-case hex digits; empty when the facility failed, which
// matches no digest.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarnwick::platform
