#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses one JSON text of any kind, as strictly as the records need it: no byte-order mark,
// nothing but white space after the value, UTF-8 checked in strings. Objects remember which
// member names appeared more than once (see RecordReader). nullopt when the text is not JSON.
std::optional<json> parse_json_strict(std::string_view text);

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
