#include "app/dispatch.hpp"
#include "commands/apply.hpp"
#include "commands/clients.hpp"
#include "commands/restore.hpp"
#include "commands/results.hpp"
#include "commands/selection.hpp"
#include "commands/session.hpp"

namespace tarnwick {

namespace {

using commands::to_json;
using tarnwick::to_json;

template <class T>
Result<ordered_json> as_json(Result<T>&& r) {
  if (!r) return r.error();
  return to_json(*r);
}

template <class T>
Result<ordered_json> as_json(Result<std::optional<T>>&& r) {
  if (!r) return r.error();
  if (!r->has_value()) return ordered_json(nullptr);
  return to_json(**r);
}

Result<ordered_json> as_json(Status&& r) {
  if (!r) return r.error();
  return ordered_json(nullptr);
}

Result<ordered_json> as_json(Result<double>&& r) {
  if (!r) return r.error();
  return ordered_json(*r);
}

template <class T>
Result<ordered_json> as_json(Result<std::vector<T>>&& r) {
  if (!r) return r.error();
  ordered_json list = ordered_json::array();
  for (const auto& item : *r) {
    if constexpr (std::is_same_v<T, std::string>) {
      list.push_back(item);
    } else {
      list.push_back(to_json(item));
    }
  }
  return list;
}

std::vector<CommandSpec> build_table() {
  using enum ArgType;
  namespace c = commands;
  std::vector<CommandSpec> table{
      {"login",
       false,
       {{"email", Text}, {"password", Text}, {"rememberCredentials", Boolean}},
       [](Context& ctx, const Args& a) {
         return as_json(c::login(ctx, a.text(0), a.text(1), a.boolean(2)));
       }},
      {"restore_session",
       false,
       {},
       [](Context& ctx, const Args&) { return as_json(c::restore_session(ctx)); }},
      {"get_saved_credentials",
       true,
       {},
       [](Context& ctx, const Args&) { return as_json(c::get_saved_credentials(ctx)); }},
      {"forget_saved_credentials",
       true,
       {},
       [](Context& ctx, const Args&) { return as_json(c::forget_saved_credentials(ctx)); }},
      {"logout", false, {}, [](Context& ctx, const Args&) { return as_json(c::logout(ctx)); }},
      {"refresh_balance",
       false,
       {},
       [](Context& ctx, const Args&) { return as_json(c::refresh_balance(ctx)); }},
      {"list_available_groups",
       false,
       {},
       [](Context& ctx, const Args&) { return as_json(c::list_available_groups(ctx)); }},
      {"list_group_keys",
       false,
       {{"groupId", Integer}},
       [](Context& ctx, const Args& a) { return as_json(c::list_group_keys(ctx, a.integer(0))); }},
      {"create_group_key",
       false,
       {{"groupId", Integer}, {"platform", Text}},
       [](Context& ctx, const Args& a) {
         return as_json(c::create_group_key(ctx, a.integer(0), a.text(1)));
       }},
      {"list_models",
       false,
       {{"groupId", Integer}, {"keyId", Integer}, {"platform", Text}},
       [](Context& ctx, const Args& a) {
         return as_json(c::list_models(ctx, a.integer(0), a.integer(1), a.text(2)));
       }},
  };
  // Each client kind brings its apply and its restore command.
  for (const c::ClientKind* kind : c::client_kinds()) {
    table.push_back({kind->apply_command,
                     false,
                     {{"groupId", Integer}, {"keyId", Integer}, {"model", Text}},
                     [kind](Context& ctx, const Args& a) {
                       return as_json(
                           c::apply_client(ctx, *kind, a.integer(0), a.integer(1), a.text(2)));
                     }});
    table.push_back({kind->restore_command, false, {}, [kind](Context&, const Args&) {
                       return as_json(c::restore_client(*kind));
                     }});
  }
  return table;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace tarnwick
