/*
 * Turns the simulator's JSON text into groups and accounts with their keys, and refuses the whole
 * text at the first problem. Groups are read before accounts, because a key without its own model
 * list copies that of its group. One Loader serves the whole load: its readers return false on a
 * bad value and leave a message with a path such as accounts[0].keys[2].id in its error member.
 * Groups and keys also keep a copy of their JSON object for the wire, less the members that only
 * steer the simulator.
 */
#include "sim_data.hpp"

#include <cctype>
#include <cstdint>
#include <set>

namespace tarnwick::relay_sim {
namespace {

// Members that steer the simulator and never appear on the wire.
constexpr const char* kKeySimMembers[] = {"models", "listed_in_group"};

struct Loader {
  std::string error;

  // Returns false so that a reader can report and leave in one statement. The first message is
  // kept, so an outer reader cannot cover the more exact one from within.
  bool bad(const std::string& where, const std::string& what) {
    if (error.empty()) error = where + ": " + what;
    return false;
  }

  bool int_member(const ordered_json& obj, const std::string& where, const char* name,
                  std::int64_t& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return bad(where, std::string("missing \"") + name + "\"");
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 counts as an
    // integer but would turn negative in the conversion below. A number written as 3.0 is stored
    // as floating point and refused.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
      return bad(where + "." + name, "expected an integer");
    }
    out = it->get<std::int64_t>();
    return true;
  }

  bool string_member(const ordered_json& obj, const std::string& where, const char* name,
                     std::string& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return bad(where, std::string("missing \"") + name + "\"");
    if (!it->is_string()) return bad(where + "." + name, "expected a string");
    out = it->get<std::string>();
    return true;
  }

  // null or absent: none
  bool optional_int_member(const ordered_json& obj, const std::string& where, const char* name,
                           std::optional<std::int64_t>& out) {
    auto it = obj.find(name);
    // The null test has to precede int_member, which would refuse null as not an integer. out is
    // left as it was, so an empty optional stays empty.
    if (it == obj.end() || it->is_null()) return true;
    std::int64_t v = 0;
    if (!int_member(obj, where, name, v)) return false;
    out = v;
    return true;
  }

  // A missing member gives an empty array and counts as success. A caller that must tell missing
  // from empty has to look for the member itself, as key() does.
  bool models(const ordered_json& obj, const std::string& where, ordered_json& out) {
    out = ordered_json::array();
    auto it = obj.find("models");
    if (it == obj.end()) return true;
    if (!it->is_array()) return bad(where + ".models", "expected an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const auto& m = (*it)[i];
      if (!m.is_string() && !m.is_object()) {
        return bad(where + ".models[" + std::to_string(i) + "]", "expected a string or an object");
      }
      out.push_back(model_entry(m));
    }
    return true;
  }

  bool group(const ordered_json& g, const std::string& where, SimGroup& out) {
    if (!g.is_object()) return bad(where, "expected an object");
    // Read only to make sure that both are present and are strings. Their values reach clients
    // through the wire copy.
    std::string name, platform;
    if (!int_member(g, where, "id", out.id) || !string_member(g, where, "name", name) ||
        !string_member(g, where, "platform", platform) || !models(g, where, out.models)) {
      return false;
    }
    out.wire = g;
    out.wire.erase("models");
    return true;
  }

  bool key(const ordered_json& k, const std::string& where, SimKey& out) {
    if (!k.is_object()) return bad(where, "expected an object");
    if (!int_member(k, where, "id", out.id) || !string_member(k, where, "key", out.secret) ||
        !optional_int_member(k, where, "group_id", out.group_id) ||
        !optional_int_member(k, where, "listed_in_group", out.listed_group)) {
      return false;
    }
    // Tests for the member and not for a value, so that an explicit null counts. With group_id 3
    // and no listed_in_group the key is listed under 3; with "listed_in_group": null, listed_group
    // stays empty.
    if (!k.contains("listed_in_group")) out.listed_group = out.group_id;
    // Null below marks only an absent member. A key with "models": [] gets an empty array, which
    // load_sim_data keeps instead of replacing it with the group's list.
    if (k.contains("models") && !models(k, where, out.models)) return false;
    if (!k.contains("models")) out.models = nullptr;  // filled from the group below
    // Copies the whole object, unknown members included, so a data file can add fields to what
    // clients receive. Erasing a member that is absent does nothing.
    out.wire = k;
    for (const char* m : kKeySimMembers) out.wire.erase(m);
    return true;
  }

  bool account(const ordered_json& a, const std::string& where, SimAccount& out) {
    if (!a.is_object()) return bad(where, "expected an object");
    if (!string_member(a, where, "email", out.email) ||
        !string_member(a, where, "password", out.password)) {
      return false;
    }
    auto bal = a.find("balance");
    if (bal == a.end()) return bad(where, "missing \"balance\"");
    if (!bal->is_number()) return bad(where + ".balance", "expected a number");
    // Kept as JSON and not converted, so that 5 stays an integer and 5.0 a floating-point number
    // when it is written out again.
    out.balance = *bal;
    if (auto d = a.find("demo"); d != a.end()) {
      if (!d->is_boolean()) return bad(where + ".demo", "expected true or false");
      out.demo = d->get<bool>();
    }
    if (auto gs = a.find("groups"); gs != a.end()) {
      if (!gs->is_array()) return bad(where + ".groups", "expected an array of group ids");
      // Makes the list present before any id is added: "groups": [] gives an empty list, while a
      // missing member leaves no list at all, which stands for every group.
      out.group_ids.emplace();
      for (const auto& id : *gs) {
        if (!id.is_number_integer()) return bad(where + ".groups", "expected integer group ids");
        out.group_ids->push_back(id.get<std::int64_t>());
      }
    }
    auto keys = a.find("keys");
    if (keys == a.end()) return true;
    if (!keys->is_array()) return bad(where + ".keys", "expected an array");
    for (std::size_t i = 0; i < keys->size(); ++i) {
      SimKey k;
      if (!key((*keys)[i], where + ".keys[" + std::to_string(i) + "]", k)) return false;
      out.keys.push_back(std::move(k));
    }
    return true;
  }
};

}  // namespace

// The name "m1" becomes an object with id "m1", object "model" and owned_by "relay-sim"; anything
// else passes through unchanged. Callers check the type first, as Loader::models does.
ordered_json model_entry(const ordered_json& item) {
  if (item.is_string()) return {{"id", item}, {"object", "model"}, {"owned_by", "relay-sim"}};
  return item;
}

Result<SimData> load_sim_data(std::string_view text) {
  ordered_json doc;
  // The parser reports malformed text, an empty text included, by throwing. It is turned into a
  // failed result here, so callers handle it like other data errors.
  try {
    doc = ordered_json::parse(text);
  } catch (const std::exception& e) {
    return fail(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) return fail("the data must be a JSON object");

  Loader ld;
  SimData data;
  auto groups = doc.find("groups");
  auto accounts = doc.find("accounts");
  if (groups == doc.end() || !groups->is_array()) return fail("\"groups\" must be an array");
  if (accounts == doc.end() || !accounts->is_array()) return fail("\"accounts\" must be an array");

  std::set<std::int64_t> group_ids;
  for (std::size_t i = 0; i < groups->size(); ++i) {
    SimGroup g;
    std::string where = "groups[" + std::to_string(i) + "]";
    if (!ld.group((*groups)[i], where, g)) return fail(ld.error);
    // insert reports false for an id already in the set. If the first two groups both have id 7,
    // the message names groups[1].id.
    if (!group_ids.insert(g.id).second) return fail(where + ".id: duplicate group id");
    data.groups.push_back(std::move(g));
  }

  // Both sets live outside the loop, so key ids and emails are unique across all accounts and not
  // just within one.
  std::set<std::int64_t> key_ids;
  std::set<std::string> emails;
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    SimAccount a;
    std::string where = "accounts[" + std::to_string(i) + "]";
    if (!ld.account((*accounts)[i], where, a)) return fail(ld.error);
    // Lowered only for the comparison, so two emails that differ in ASCII case clash while the
    // account keeps its own spelling. tolower is undefined for negative values, which bytes
    // outside ASCII have where char is signed, hence the unsigned cast.
    std::string lower = a.email;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!emails.insert(lower).second) return fail(where + ".email: duplicate account");
    for (auto& k : a.keys) {
      if (!key_ids.insert(k.id).second) {
        return fail(where + ": duplicate key id " + std::to_string(k.id));
      }
      // Only keys that Loader::key marked with null are filled in. They start from an empty array,
      // so a key with no group, or with a group_id that matches none, ends up with no models and
      // not with null. The assignment copies the list, so the key and the group do not share it.
      if (!k.models.is_null()) continue;
      k.models = ordered_json::array();
      for (const auto& g : data.groups) {
        if (k.group_id && g.id == *k.group_id) k.models = g.models;
      }
    }
    data.accounts.push_back(std::move(a));
  }
  return data;
}

}  // namespace tarnwick::relay_sim
