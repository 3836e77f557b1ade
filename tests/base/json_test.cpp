#include "base/json.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace tarnwick {
namespace {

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
  for (const char* name : {"over", "f", "e", "s", "n", "missing"}) {
    RecordReader r(*v);
    (void)r.required_int(name);
    EXPECT_TRUE(r.failed()) << name;
  }
  RecordReader neg(*v);
  (void)neg.required_uint("neg");
  EXPECT_TRUE(neg.failed());
  RecordReader null_number(*v);
  (void)null_number.defaulted_number("n", 0);
  EXPECT_TRUE(null_number.failed());
}

TEST(RecordReader, DuplicatesFailByRule) {
  auto v = parse_json_strict(R"({"id":1,"id":2,"extra":1,"extra":2,"name":"x"})");
  ASSERT_TRUE(v);
  RecordReader listed(*v);
  (void)listed.required_string("name");
  EXPECT_FALSE(listed.failed()) << "an unlisted duplicate is ignored";
  (void)listed.required_int("id");
  EXPECT_TRUE(listed.failed());

  auto only_extra = parse_json_strict(R"({"name":"x","extra":1,"extra":2})");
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
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(is_valid_utf8("中转站"));
}

}  // namespace
}  // namespace tarnwick
