/*
 * Pins down what the three JSON parsers accept, how RecordReader judges members, and how the text
 * helpers treat Unicode spaces and broken UTF-8. The parsers agree on NUL bytes and nesting depth,
 * but parse_json_call alone lets through numbers too large for a double. A RecordReader remembers
 * a failure across reads, so a case that must fail by itself gets a fresh one.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace tarnwick {
namespace {

// White space may surround the value; a byte order mark, a second value or a trailing comma makes
// it fail. In the raw literal \xff is four characters, an escape JSON does not define.
TEST(StrictJson, AcceptsOnlyOneWholeValue) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {R"({"a":1})", true},  {" \n[1,2] \t", true},     {"", false},
      {"{} {}", false},      {"\xEF\xBB\xBF{}", false}, {R"({"a":"\xff"})", false},
      {"{\"a\":1,}", false}, {"<html>", false},         {"null", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.parses) << c.text;
  }
}

// Alternates arrays and objects so that both count towards the depth: nested(3) is [{"a":[1]}].
// Closing runs from depth - 1 down to 0, so each bracket matches its opener.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"a\":" : "[";
  text += inner;
  for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(Json, EveryParserReadsTheWholeRangeAndLimitsNesting) {
  using namespace std::string_literals;
  // The text is a std::string built with the s suffix, since a plain literal would end at the
  // first NUL and hide what follows it from the parsers.
  struct Case {
    std::string what;
    std::string text;
    bool parses;
  } cases[] = {
      {"NUL after the value", "{\"keep\":1}\0, \"hooks\":{}}"s, false},
      {"NUL before the value", "\0{}"s, false},
      {"NUL inside a string", "[\"a\0b\"]"s, false},
      {"escaped NUL inside a string", R"(["a\u0000b"])", true},
      {"as deep as the limit", nested(kMaxJsonDepth), true},
      {"one level deeper", nested(kMaxJsonDepth + 1), false},
      {"far deeper", nested(100000), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.parses) << "strict: " << c.what;
    EXPECT_EQ(parse_json(c.text).has_value(), c.parses) << "any: " << c.what;
    EXPECT_EQ(parse_json_call(c.text).has_value(), c.parses) << "call: " << c.what;
  }
}

TEST(Json, CallsKeepNumbersBeyondADoubleAsInfinities) {
  // 400 digits are far past the largest double, about 1.8e308.
  const std::string huge(400, '9');
  auto call = parse_json_call(R"({"id":)" + huge + R"(,"args":{"groupId":-)" + huge +
                              R"(,"keyId":7,"x":[1e999,2.5]}})");
  ASSERT_TRUE(call);
  EXPECT_TRUE((*call)["id"].is_number_float());
  EXPECT_GT((*call)["id"].get<double>(), 1e308);
  EXPECT_LT((*call)["args"]["groupId"].get<double>(), -1e308);
  EXPECT_EQ((*call)["args"]["keyId"], 7) << "numbers after a huge one keep their own values";
  EXPECT_EQ((*call)["args"]["x"][1], 2.5);
  EXPECT_FALSE(parse_json_call("[" + huge + "," + huge + "}")) << "still JSON or nothing";
  EXPECT_FALSE(parse_json("[" + huge + "]")) << "files and replies do not get this leniency";
  EXPECT_FALSE(parse_json_strict("[" + huge + "]"));
}

TEST(RecordReader, TypesAreExact) {
  auto v = parse_json_strict(
      R"({"s":"x","i":-5,"big":9223372036854775807,"over":9223372036854775808,
          "f":1.0,"e":1e2,"n":null,"u":18446744073709551615,"neg":-1})");
  ASSERT_TRUE(v);
  {
    RecordReader r(*v);
    EXPECT_EQ(r.required_string("s"), "x");
    EXPECT_EQ(r.required_int("i"), -5);
    EXPECT_EQ(r.required_int("big"), 9223372036854775807LL);
    EXPECT_EQ(r.required_uint("u"), 18446744073709551615ULL);
    EXPECT_FALSE(r.optional_int("n").has_value());
    EXPECT_EQ(r.defaulted_number("missing", 7), 7);
    EXPECT_FALSE(r.failed());
  }
  // "over" fits only an unsigned 64-bit integer, and 1.0 and 1e2 are floats although their values
  // are whole. A new reader for each name keeps an earlier failure from passing for this one's.
  for (const char* name : {"over", "f", "e", "s", "n", "missing"}) {
    RecordReader r(*v);
    (void)r.required_int(name);
    EXPECT_TRUE(r.failed()) << name;
  }
  RecordReader neg(*v);
  (void)neg.required_uint("neg");
  EXPECT_TRUE(neg.failed());
  // The default stands in for a missing member, not for an explicit null, which is a failure.
  RecordReader null_number(*v);
  (void)null_number.defaulted_number("n", 0);
  EXPECT_TRUE(null_number.failed());
}

TEST(RecordReader, DuplicatesFailByRule) {
  auto v = parse_json_strict(R"({"id":1,"id":2,"extra":1,"extra":2,"name":"x"})");
  // Strict parsing lets repeated names through; judging them is left to the reader.
  ASSERT_TRUE(v);
  RecordReader listed(*v);
  (void)listed.required_string("name");
  EXPECT_FALSE(listed.failed()) << "an unlisted duplicate is ignored";
  (void)listed.required_int("id");
  EXPECT_TRUE(listed.failed());

  auto only_extra = parse_json_strict(R"({"name":"x","extra":1,"extra":2})");
  // Under this rule the repeated "extra" fails the record although it is never read.
  RecordReader any(*only_extra, RecordReader::Duplicates::AnyMemberFails);
  (void)any.required_string("name");
  EXPECT_TRUE(any.failed());

  auto nested = parse_json_strict(R"({"outer":{"a":1,"a":2},"name":"x"})");
  RecordReader outer(*nested, RecordReader::Duplicates::AnyMemberFails);
  (void)outer.required_string("name");
  EXPECT_FALSE(outer.failed()) << "duplicates inside another member's value belong to that value";
}

TEST(Text, TrimAndSpaceUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space("\u3000 openai\t\u00a0"), "openai");
  EXPECT_FALSE(has_non_space(" \u2003\n"));
  EXPECT_TRUE(has_non_space(" x "));
  // C0 80 is an overlong NUL and ED A0 80 an encoded surrogate.
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("中转站"));
}

TEST(Text, InvalidBytesAreShownAsReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // Each byte that cannot be decoded gives its own replacement, so the three-byte surrogate gives
  // three. The split literal keeps the b from being read as another hex digit of \xFF.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"中转站/config.toml", "中转站/config.toml"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\x80", r + r},                 // overlong
      {"\xED\xA0\x80x", r + r + r + "x"},  // a surrogate
      {"\xE4\xB8", r + r},                 // cut short at the end
      {"\xE4\xB8\xADok", "中ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(replace_invalid_utf8(c.in)));
  }
}

}  // namespace
}  // namespace tarnwick
