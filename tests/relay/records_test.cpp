/*
 * Tests which API keys count as usable for a group, how timestamps are parsed and how relay
 * records are decoded from JSON. The key cases start from one usable key, apply their change and
 * compare the verdict, so a failure points to the rule that was broken. The timestamp and record
 * cases feed text to the parsers and expect a malformed field to reject the whole value.
 */
#include "relay/records.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono;

// Passes the rules for group 3. Quota and expiry keep their defaults, which set no limit.
ApiKey usable_key() {
  ApiKey k;
  k.id = 7;
  k.key = "sk-abc";
  k.name = "k";
  k.group_id = 3;
  k.status = "active";
  return k;
}

TEST(KeyUsableForGroup, RulesInTable) {
  // A fixed noon in UTC lets the expiry cases sit one second before it, exactly on it or half a
  // second after it.
  const auto now = sys_days{2026y / 12 / 22} + 12h;
  // Offsets are applied before comparing: 13:30 at +01:00 is 12:30 UTC and still ahead, while
  // 12:30 at +01:00 is 11:30 UTC and past.
  struct Case {
    const char* what;
    std::function<void(ApiKey&)> change;
    bool usable;
  } cases[] = {
      {"plain active key", [](ApiKey&) {}, true},
      {"id 0", [](ApiKey& k) { k.id = 0; }, false},
      {"other group", [](ApiKey& k) { k.group_id = 4; }, false},
      {"no group", [](ApiKey& k) { k.group_id.reset(); }, false},
      {"status in other case", [](ApiKey& k) { k.status = "Active"; }, false},
      {"status padded", [](ApiKey& k) { k.status = "active "; }, false},
      {"blank secret", [](ApiKey& k) { k.key = " \t\u3000"; }, false},
      {"quota spent",
       [](ApiKey& k) {
         // Usage equal to the quota already counts as spent; 9.5 of 10 in the next case does not.
         k.quota = 10;
         k.quota_used = 10;
       },
       false},
      {"quota left",
       [](ApiKey& k) {
         k.quota = 10;
         k.quota_used = 9.5;
       },
       true},
      {"unlimited quota",
       [](ApiKey& k) {
         k.quota = 0;
         k.quota_used = 1000;
       },
       true},
      {"negative quota is unlimited",
       [](ApiKey& k) {
         k.quota = -1;
         k.quota_used = 5;
       },
       true},
      {"empty expiry", [](ApiKey& k) { k.expires_at = ""; }, false},
      {"past expiry", [](ApiKey& k) { k.expires_at = "2026-12-22T11:59:59Z"; }, false},
      {"expiry now is not later", [](ApiKey& k) { k.expires_at = "2026-12-22T12:00:00Z"; }, false},
      {"future expiry", [](ApiKey& k) { k.expires_at = "2026-12-22T12:00:00.5Z"; }, true},
      {"future by offset", [](ApiKey& k) { k.expires_at = "2026-12-22 13:30:00+01:00"; }, true},
      {"past by offset", [](ApiKey& k) { k.expires_at = "2026-12-22T12:30:00+01:00"; }, false},
      {"unparsable expiry", [](ApiKey& k) { k.expires_at = "next year"; }, false},
      {"far future", [](ApiKey& k) { k.expires_at = "2999-01-01T00:00:00Z"; }, true},
      {"last instant of year 9999", [](ApiKey& k) { k.expires_at = "9999-12-31T23:59:59Z"; }, true},
      {"year 9999 pushed on by its offset",
       [](ApiKey& k) { k.expires_at = "9999-12-31T23:59:59.999999-23:59"; }, true},
      {"year 1, the usual never-set value",
       [](ApiKey& k) { k.expires_at = "0001-01-01T00:00:00Z"; }, false},
      {"year 0", [](ApiKey& k) { k.expires_at = "0000-01-01T00:00:00+23:59"; }, false},
  };
  for (const auto& c : cases) {
    ApiKey k = usable_key();
    c.change(k);
    EXPECT_EQ(key_usable_for_group(k, 3, now), c.usable) << c.what;
  }
}

TEST(KeyUsableForGroup, ExpiryAgainstTheRealClock) {
  for (auto [expiry, usable] :
       {std::pair{"9999-12-31T23:59:59Z", true}, std::pair{"0001-01-01T00:00:00Z", false}}) {
    // Without a time argument the real clock decides. A system clock that counts nanoseconds in 64
    // bits ends in 2262, so converting these dates to its type would overflow and could swap the
    // verdicts.
    ApiKey k = usable_key();
    k.expires_at = expiry;
    EXPECT_EQ(key_usable_for_group(k, 3), usable) << expiry;
  }
}

TEST(Rfc3339, ParsesStrictly) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"2026-01-02T03:04:05Z", true},
      {"2026-01-02t03:04:05z", true},
      {"2026-01-02 03:04:05.123456789-07:30", true},
      {"2026-02-29T00:00:00Z", false},
      {"2024-02-29T00:00:00Z", true},
      {"2026-01-02T03:04:05", false},
      {"2026-01-02T24:00:00Z", false},
      {"2026-1-02T03:04:05Z", false},
      {"2026-01-02T03:04:05.Z", false},
      {"2026-01-02T03:04:05+0100", false},
      {"2026-01-02T03:04:05Z ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.parses) << c.text;
  // 03:04:05 at +02:00 is 01:04:05 UTC, so both texts name one instant.
  auto a = parse_rfc3339("2026-01-02T03:04:05+02:00");
  auto b = parse_rfc3339("2026-01-02T01:04:05Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST(Records, DecodeStrictly) {
  auto page = decode_key_page(json::parse(R"({"items":[{"id":1,"key":"s","name":"n",
      "group_id":null,"status":"active"}],"pages":2})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->pages, 2u);
  // A null group_id reads as no group and an absent quota as 0, whereas the null quota below is
  // rejected.
  EXPECT_FALSE(page->items[0].group_id);
  EXPECT_EQ(page->items[0].quota, 0);

  EXPECT_FALSE(decode_key_page(json::parse(R"({"items":[{"id":1,"key":"s","name":"n",
      "status":"active","quota":null}],"pages":1})")))
      << "quota null fails the page";
  EXPECT_FALSE(decode_key_page(json::parse(R"({"items":[],"pages":-1})")));
  EXPECT_FALSE(decode_account(json::parse(R"({"email":"a","balance":"1"})")));
  EXPECT_FALSE(decode_group(json::parse(R"({"id":1.5,"name":"g","platform":"openai"})")));
  // One entry without an id rejects the whole list; an unknown member such as x below is ignored.
  EXPECT_FALSE(decode_model_list(json::parse(R"({"data":[{"id":"a"},{"name":"b"}]})")));
  auto models = decode_model_list(json::parse(R"({"object":"list","data":[{"id":"a","x":1}]})"));
  ASSERT_TRUE(models);
  EXPECT_EQ(models->ids, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tarnwick
