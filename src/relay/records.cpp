/*
 * Turns the relay's JSON replies into typed records and decides whether an API key can serve a
 * given group. Each decoder reads its fields through a RecordReader and asks failed() once they
 * are read, so a partly filled record is dropped, not returned. The list decoders are all or
 * nothing: one bad entry rejects the whole reply. The key check relies on the timestamp parser
 * here, since decoding keeps expires_at as plain text.
 */
#include "relay/records.hpp"

#include "base/text.hpp"

namespace tarnwick {

std::optional<Session> decode_wire_session(const json& v) {
  RecordReader r(v);
  Session s;
  s.access_token = r.required_string("access_token");
  s.refresh_token = r.optional_string("refresh_token");
  if (r.failed()) return std::nullopt;
  return s;
}

std::optional<Account> decode_account(const json& v) {
  RecordReader r(v);
  Account a;
  a.email = r.required_string("email");
  a.balance = r.required_number("balance");
  if (r.failed()) return std::nullopt;
  return a;
}

std::optional<AvailableGroup> decode_group(const json& v) {
  RecordReader r(v);
  AvailableGroup g;
  g.id = r.required_int("id");
  g.name = r.required_string("name");
  g.platform = r.required_string("platform");
  if (r.failed()) return std::nullopt;
  return g;
}

std::optional<std::vector<AvailableGroup>> decode_groups(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<AvailableGroup> out;
  for (const auto& item : v) {
    auto g = decode_group(item);
    if (!g) return std::nullopt;
    out.push_back(std::move(*g));
  }
  return out;
}

std::optional<ApiKey> decode_api_key(const json& v) {
  RecordReader r(v);
  ApiKey k;
  k.id = r.required_int("id");
  k.key = r.required_string("key");
  k.name = r.required_string("name");
  k.group_id = r.optional_int("group_id");
  k.status = r.required_string("status");
  k.expires_at = r.optional_string("expires_at");
  k.quota = r.defaulted_number("quota", 0);
  k.quota_used = r.defaulted_number("quota_used", 0);
  if (r.failed()) return std::nullopt;
  return k;
}

std::optional<KeyPage> decode_key_page(const json& v) {
  RecordReader r(v);
  KeyPage page;
  const json* items = r.required_array("items");
  page.pages = r.required_uint("pages");
  // Must come before the loop: items is only dereferenced once the reader has reported no failure.
  if (r.failed()) return std::nullopt;
  for (const auto& item : *items) {
    auto key = decode_api_key(item);
    if (!key) return std::nullopt;
    page.items.push_back(std::move(*key));
  }
  return page;
}

std::optional<ModelList> decode_model_list(const json& v) {
  RecordReader r(v);
  const json* data = r.required_array("data");
  if (r.failed()) return std::nullopt;
  ModelList list;
  for (const auto& entry : *data) {
    RecordReader e(entry);
    std::string id = e.required_string("id");
    if (e.failed()) return std::nullopt;
    list.ids.push_back(std::move(id));
  }
  return list;
}

namespace {

// Reads exactly count ASCII digits at pos, with no sign or space accepted. The bounds test comes
// first, so callers may pass a pos near the end; on false, out may hold a partial value.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::microseconds>> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  // The length test precedes the fixed-position indexing below, which reaches up to index 18.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  // A leap second (60) is allowed by the format and counts as the next instant.
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Rejects days the month lacks, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  microseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long scaled = 0;
    int kept = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the sixth are consumed but dropped, so .1234567 gives 123456 microseconds,
      // truncated and not rounded.
      if (kept < 6) {
        scaled = scaled * 10 + (s[pos] - '0');
        ++kept;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Pads short fractions to microseconds: .5 becomes 500000.
    while (kept < 6) {
      scaled *= 10;
      ++kept;
    }
    fraction = microseconds{scaled};
  }
  // A time without a zone is rejected, because it names no definite instant.
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // The first digits call proves pos + 2 is in range; pos + 3 needs its own test before it is
    // indexed.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours{oh} + minutes{om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00. Second 60 simply
  // carries over, so 23:59:60Z is midnight of the next day.
  auto local = sys_days{date} + hours{h} + minutes{mi} + seconds{sec} + fraction;
  return time_point_cast<microseconds>(local - offset);
}

bool key_usable_for_group(const ApiKey& key, std::int64_t group_id,
                          std::chrono::system_clock::time_point now) {
  if (key.id <= 0) return false;
  if (!key.group_id || *key.group_id != group_id) return false;
  if (key.status != "active") return false;
  if (!has_non_space(key.key)) return false;
  // A quota of zero or less means no limit; otherwise some must remain, so 10 with 10 used fails.
  if (!(key.quota <= 0 || key.quota > key.quota_used)) return false;
  if (key.expires_at) {
    // An expiry that cannot be parsed makes the key unusable, as does one equal to now.
    auto expiry = parse_rfc3339(*key.expires_at);
    // Compared in microseconds: the clock's own nanoseconds end in 2262, four-digit years don't.
    if (!expiry || !(*expiry > std::chrono::time_point_cast<std::chrono::microseconds>(now)))
      return false;
  }
  return true;
}

}  // namespace tarnwick
