/*
 * Pins the text form of a 32-bit result code: 0x and eight upper-case digits, zero-padded, with
 * negative values shown as their bit pattern, so -1 gives 0xFFFFFFFF.
 */
#include "platform/hresult.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(platformHresult, TenCharactersUpperCaseBitPattern) {
  EXPECT_EQ(format_hresult(0), "0x00000000");
  EXPECT_EQ(format_hresult(5), "0x00000005");
  EXPECT_EQ(format_hresult(static_cast<std::int32_t>(0x80070002)), "0x80070002");
  EXPECT_EQ(format_hresult(static_cast<std::int32_t>(0x800401F0)), "0x800401F0");
  EXPECT_EQ(format_hresult(-1), "0xFFFFFFFF");
  EXPECT_EQ(format_hresult(0x7FFFFFFF), "0x7FFFFFFF");
}

}  // namespace
}  // namespace tarnwick
