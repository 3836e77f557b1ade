#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that any input may have. No real input comes near it;
// deeper values would exhaust the stack when they are copied or written out.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Every parser below reads the whole byte range (a NUL byte is not an end), allows nothing but
// white space after the value, checks UTF-8 in strings and refuses nesting deeper than
// kMaxJsonDepth. nullopt when the text is not such JSON.

// As strictly as the records need it: no byte-order mark. Objects remember which member names
// appeared more than once (see RecordReader).
std::optional<json> parse_json_strict(std::string_view text);

// Any JSON text; one leading byte-order mark is skipped and a repeated member keeps its last value.
std::optional<json> parse_json(std::string_view text);

// As parse_json, for the calls of the front ends: a number beyond the range of a double is kept
// as an infinity of its sign, so that the argument check names the argument it was given for.
// A member name repeated in any object makes the text unreadable: which of two "cmd"s runs
// must not be the parser's choice.
std::optional<json> parse_json_call(std::string_view text);

// True when the integer value fits a signed 64-bit integer (no fraction, no exponent).
std::optional<std::int64_t> as_int64(const json& v);
std::optional<std::uint64_t> as_uint64(const json& v);

// Reads one record out of an object produced by parse_json_strict: exact JSON types, unknown
// members ignored, a member given twice fails. Any failed read sets failed() for good.
class RecordReader {
 public:
  enum class Duplicates { ListedMembersFail, AnyMemberFails };

  explicit RecordReader(const json& value, Duplicates rule = Duplicates::ListedMembersFail);

  bool failed() const { return failed_; }

  std::string required_string(std::string_view name);
  std::optional<std::string> optional_string(std::string_view name);  // null or absent: none
  std::int64_t required_int(std::string_view name);
  std::optional<std::int64_t> optional_int(std::string_view name);  // null or absent: none
  std::uint64_t required_uint(std::string_view name);
  double required_number(std::string_view name);
  double defaulted_number(std::string_view name, double fallback);  // absent: fallback; null fails
  const json* required_array(std::string_view name);

 private:
  const json* member(std::string_view name);  // nullptr when absent; marks duplicates as failure
  const json* obj_;
  bool failed_;
};

// Marker member that parse_json_strict adds to an object for a name seen twice. Parsed text can
// never produce such a name: the leading byte is not valid UTF-8.
std::string duplicate_marker(std::string_view name);

}  // namespace tarnwick
