#pragma once

#include <optional>
#include <string>
#include <string_view>

// The program's text is UTF-8; the Win32 API speaks UTF-16. Every conversion goes through here.
namespace tarnwick::platform {

// nullopt when the bytes are not valid UTF-8.
std::optional<std::wstring> utf8_to_utf16(std::string_view utf8);
// Invalid sequences become U+FFFD, for text that must reach an API whatever it holds.
std::wstring utf8_to_utf16_replacing(std::string_view utf8);
// nullopt when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::wstring_view utf16);

}  // namespace tarnwick::platform
