#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// A COM result code as users see it in messages: "0x" + eight upper-case hex digits of the 32-bit
// pattern. Launch failures on Linux give their codes in the same form.
std::string format_hresult(std::int32_t code);

}  // namespace tarnwick
