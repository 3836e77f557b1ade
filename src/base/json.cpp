#include "base/json.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::string_view kMarkerPrefix = "\xff";

struct ParseRules {
  bool mark_duplicates = false;
  bool refuse_duplicates = false;
  bool keep_huge_numbers = false;
};

// Numbers too large for a double that an earlier attempt found, by their place among the number
// tokens of the text; each is kept as an infinity of its sign.
struct HugeNumbers {
  std::vector<std::pair<std::size_t, bool>> at;  // (index, negative)
  std::optional<double> take(std::size_t index) const {
    for (auto [i, negative] : at) {
      if (i == index) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
      }
    }
    return std::nullopt;
  }
};

// A DOM builder that limits nesting and, for records, keeps parsing after a repeated member name
// and notes it in the object.
class StrictDomBuilder final : public nlohmann::json_sax<json> {
 public:
  StrictDomBuilder(json& root, ParseRules rules, const HugeNumbers& huge)
      : root_(root), rules_(rules), huge_(huge) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (stack_.size() >= kMaxJsonDepth) return false;
    stack_.push_back(place(json::object()));
    return true;
  }
  bool key(string_t& k) override {
    json& obj = *stack_.back();
    if (obj.contains(k)) {
      if (rules_.refuse_duplicates) return false;
      if (rules_.mark_duplicates) obj[duplicate_marker(k)] = true;
    }
    pending_ = &obj[k];
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= kMaxJsonDepth) return false;
    stack_.push_back(place(json::array()));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) override {
    if (e.id == 406) overflow_ = {{position, token, numbers_}};  // "number overflow parsing"
    return false;
  }

  struct Overflow {
    std::size_t end;  // byte offset just past the token
    std::string token;
    std::size_t index;  // among the number tokens
  };
  const std::optional<Overflow>& overflow() const { return overflow_; }

 private:
  template <typename T>
  bool number(T v) {
    if (auto infinity = huge_.take(numbers_++)) return put(*infinity);
    return put(v);
  }
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }

  json& root_;
  ParseRules rules_;
  const HugeNumbers& huge_;
  std::vector<json*> stack_;
  json* pending_ = nullptr;
  std::size_t numbers_ = 0;
  std::optional<Overflow> overflow_;
};

// More numbers than this beyond a double's range make a call text unreadable; each costs one
// more pass over the text.
constexpr std::size_t kMaxHugeNumbers = 16;

std::optional<json> parse_with(std::string_view text, ParseRules rules) {
  // The parser takes a NUL byte for the end of the input; JSON never holds one unescaped.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  HugeNumbers huge;
  std::string patched;  // the text with huge numbers blanked out, once there is one
  std::string_view current = text;
  for (;;) {
    json root;
    StrictDomBuilder builder(root, rules, huge);
    bool ok = false;
    try {
      ok = json::sax_parse(current, &builder, json::input_format_t::json, true);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (ok) return root;
    const auto& o = builder.overflow();
    if (!rules.keep_huge_numbers || !o || huge.at.size() >= kMaxHugeNumbers) return std::nullopt;
    if (o->end < o->token.size() || o->end > current.size()) return std::nullopt;
    std::size_t start = o->end - o->token.size();
    if (current.substr(start, o->token.size()) != o->token) return std::nullopt;
    if (patched.empty()) patched.assign(text);
    // A zero padded with spaces keeps every later offset where it was.
    patched.replace(start, o->token.size(), "0" + std::string(o->token.size() - 1, ' '));
    current = patched;
    huge.at.emplace_back(o->index, o->token.starts_with('-'));
  }
}

}  // namespace

std::string duplicate_marker(std::string_view name) {
  std::string m(kMarkerPrefix);
  m.append(name);
  return m;
}

std::optional<json> parse_json_strict(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; a record text may not have one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  return parse_with(text, {.mark_duplicates = true});
}

std::optional<json> parse_json(std::string_view text) {
  return parse_with(text, {});
}

std::optional<json> parse_json_call(std::string_view text) {
  return parse_with(text, {.refuse_duplicates = true, .keep_huge_numbers = true});
}

std::optional<std::int64_t> as_int64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_uint64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

RecordReader::RecordReader(const json& value, Duplicates rule)
    : obj_(&value), failed_(!value.is_object()) {
  if (failed_ || rule != Duplicates::AnyMemberFails) return;
  for (const auto& item : value.items()) {
    if (item.key().starts_with(kMarkerPrefix)) failed_ = true;
  }
}

const json* RecordReader::member(std::string_view name) {
  if (failed_) return nullptr;
  if (obj_->contains(duplicate_marker(name))) {
    failed_ = true;
    return nullptr;
  }
  auto it = obj_->find(name);
  return it == obj_->end() ? nullptr : &*it;
}

std::string RecordReader::required_string(std::string_view name) {
  const json* v = member(name);
  if (!v || !v->is_string()) {
    failed_ = true;
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_string(std::string_view name) {
  const json* v = member(name);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    failed_ = true;
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::int64_t RecordReader::required_int(std::string_view name) {
  const json* v = member(name);
  auto i = v ? as_int64(*v) : std::nullopt;
  if (!i) {
    failed_ = true;
    return 0;
  }
  return *i;
}

std::optional<std::int64_t> RecordReader::optional_int(std::string_view name) {
  const json* v = member(name);
  if (!v || v->is_null()) return std::nullopt;
  auto i = as_int64(*v);
  if (!i) failed_ = true;
  return i;
}

std::uint64_t RecordReader::required_uint(std::string_view name) {
  const json* v = member(name);
  auto u = v ? as_uint64(*v) : std::nullopt;
  if (!u) {
    failed_ = true;
    return 0;
  }
  return *u;
}

double RecordReader::required_number(std::string_view name) {
  const json* v = member(name);
  if (!v || !v->is_number()) {
    failed_ = true;
    return 0;
  }
  return v->get<double>();
}

double RecordReader::defaulted_number(std::string_view name, double fallback) {
  if (failed_) return fallback;
  const json* v = member(name);
  if (failed_) return fallback;
  if (!v) return fallback;
  if (!v->is_number()) {
    failed_ = true;
    return fallback;
  }
  return v->get<double>();
}

const json* RecordReader::required_array(std::string_view name) {
  const json* v = member(name);
  if (!v || !v->is_array()) {
    failed_ = true;
    return nullptr;
  }
  return v;
}

}  // namespace tarnwick
