/*
 * Runs parse_decimal over a table of texts, each with the range its value must fall in.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

TEST(ParseDecimal, TakesOnlyWholeDigitWordsInRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Leading zeros are accepted, so 007 gives 7, and both bounds belong to the range: 65535 passes
  // where 65536 does not. Form counts as well as value, so -1 is refused within -5 to 5 and 1e3
  // within 0 to 10000.
  struct {
    const char* text;
    std::int64_t min, max;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"1", 1, kMax, 1},
      {"9223372036854775807", 1, kMax, kMax},
      {"007", 1, 10, 7},
      {"0", 0, 65535, 0},
      {"65535", 0, 65535, 65535},
      {"65536", 0, 65535, std::nullopt},
      {"0", 1, kMax, std::nullopt},
      {"9223372036854775808", 1, kMax, std::nullopt},  // overflow
      {"-0", 0, 10, std::nullopt},                     // no sign, not even a harmless one
      {"-1", -5, 5, std::nullopt},
      {"+1", 1, 10, std::nullopt},
      {"", 0, 10, std::nullopt},
      {" 1", 0, 10, std::nullopt},
      {"1 ", 0, 10, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
      {"１", 0, 10, std::nullopt},  // a full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal(c.text, c.min, c.max), c.expected) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tarnwick
