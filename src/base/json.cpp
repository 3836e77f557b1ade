#include "base/json.hpp"

#include <limits>
#include <vector>

namespace tarnwick {

namespace {

constexpr std::string_view kMarkerPrefix = "\xff";

// A DOM builder that keeps parsing after a repeated member name and notes it in the object.
class StrictDomBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit StrictDomBuilder(json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    stack_.push_back(place(json::object()));
    return true;
  }
  bool key(string_t& k) override {
    json& obj = *stack_.back();
    if (obj.contains(k)) obj[duplicate_marker(k)] = true;
    pending_ = &obj[k];
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back(place(json::array()));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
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
  std::vector<json*> stack_;
  json* pending_ = nullptr;
};

}  // namespace

std::string duplicate_marker(std::string_view name) {
  std::string m(kMarkerPrefix);
  m.append(name);
  return m;
}

std::optional<json> parse_json_strict(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; a record text may not have one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  json root;
  StrictDomBuilder builder(root);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder, json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return root;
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
