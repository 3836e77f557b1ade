#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Decodes UTF-8 into Unicode scalar values; false when the bytes are not valid UTF-8.
bool decode_utf8(std::string_view bytes, std::vector<char32_t>& out);
bool is_valid_utf8(std::string_view bytes);
// Every byte that starts no valid UTF-8 sequence becomes U+FFFD, for text that must be shown.
std::string replace_invalid_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// Removes Unicode white space at both ends; invalid UTF-8 is left as it is.
std::string trim_unicode_space(std::string_view text);
// True when the text holds at least one character that is not Unicode white space.
bool has_non_space(std::string_view text);

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// The host (and port) of a URL as people name the relay: "relay.example.com" of
// "https://relay.example.com/v1".
std::string url_host(std::string_view url);

// A whole word of ASCII digits (no sign, space or other character) whose value lies in
// [min, max]; nullopt for anything else, an overflow included.
std::optional<std::int64_t> parse_decimal(std::string_view text, std::int64_t min,
                                          std::int64_t max);

}  // namespace tarnwick
