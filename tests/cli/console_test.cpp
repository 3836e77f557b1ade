#include "cli/console.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick::cli {
namespace {

TEST(CliConsole, AmountsReadLikeTheWindow) {
  struct Case {
    double amount;
    const char* text;
  } cases[] = {
      {128.75, "US$128.75"},    {0, "US$0.00"},
      {-0.001, "US$0.00"},      {-1234567.891, "-US$1,234,567.89"},
      {999.999, "US$1,000.00"}, {1e21, "US$1,000,000,000,000,000,000,000.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_usd(c.amount), c.text) << c.amount;
}

TEST(CliConsole, TablesLineUpWideCharacters) {
  EXPECT_EQ(display_width("Claude 专线"), 11u);
  EXPECT_EQ(display_width("abc"), 3u);
  std::ostringstream out;
  print_table(out,
              {{"ID", "名称", "平台"}, {"2", "Claude 专线", "anthropic"}, {"10", "x", "openai"}});
  EXPECT_EQ(out.str(),
            "ID  名称         平台\n"
            "2   Claude 专线  anthropic\n"
            "10  x            openai\n");
}

}  // namespace
}  // namespace tarnwick::cli
