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

TEST(CliConsole, OutsideTextLosesItsControlCharactersOnly) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Claude 专线 ✓", "Claude 专线 ✓"},
      {"Evil\x1b[2J", "Evil\uFFFD[2J"},
      {"a\tb\nc\rd\x7f", "a\uFFFDb\uFFFDc\uFFFDd\uFFFD"},
      {"c1\xc2\x9b"
       "2J",
       "c1\uFFFD2J"},                      // CSI as one UTF-8 character
      {"bad\xff\xc3", "bad\uFFFD\uFFFD"},  // not UTF-8, and a sequence cut short
      {"\xe2\x80\xae", "\xe2\x80\xae"},    // printable format characters stay
      {std::string("nul\0x", 5), "nul\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.shown) << c.text;
}

TEST(CliConsole, AMisspeltNameFindsTheOneMeant) {
  const std::vector<std::string_view> names{"status", "groups", "keys", "login", "logout"};
  EXPECT_EQ(closest_name("statsu", names), "status");
  EXPECT_EQ(closest_name("grops", names), "groups");
  EXPECT_EQ(closest_name("kyes", names), "keys");
  EXPECT_EQ(closest_name("frobnicate", names), std::nullopt);
  EXPECT_EQ(closest_name("kiss", names), std::nullopt) << "short words allow one slip";
  EXPECT_EQ(closest_name("status", names), std::nullopt) << "an exact name is not a suggestion";
}

}  // namespace
}  // namespace tarnwick::cli
