// The command surface against the page's side of it: every name and argument name the core binds
// is the one page/src/bridge.ts sends, and the client kinds map to the same commands.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "commands/clients.hpp"

namespace tarnwick {
namespace {

using Surface = std::map<std::string, std::vector<std::string>>;

std::string bridge_ts() {
  std::ifstream in(TARNWICK_PAGE_SOURCE "/src/bridge.ts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "{ groupId, keyId, model }" → its member names in order.
std::vector<std::string> members(const std::string& object) {
  std::vector<std::string> names;
  static const std::regex name(R"(([A-Za-z_]\w*)\s*(?::[^,]*)?(?:,|$))");
  for (std::sregex_iterator it(object.begin(), object.end(), name), end; it != end; ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// The record `const NAME: Record<ClientKind, string> = { kind: 'command', … }`.
std::map<std::string, std::string> kind_record(const std::string& ts, const std::string& name) {
  std::map<std::string, std::string> out;
  std::smatch block;
  if (!std::regex_search(ts, block, std::regex("const " + name + R"([^=]*=\s*\{([^}]*)\})"))) {
    return out;
  }
  std::string body = block[1];
  static const std::regex entry(R"('?([a-z-]+)'?\s*:\s*'([a-z_]+)')");
  for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it) {
    out[(*it)[1]] = (*it)[2];
  }
  return out;
}

// Every call(…) in bridge.ts: a literal command name, or one of the per-kind records.
Surface page_surface(const std::string& ts) {
  Surface out;
  static const std::regex call(R"(call\((?:'([a-z_]+)'|([A-Z_]+)\[kind\])(?:,\s*\{([^}]*)\})?\))");
  for (std::sregex_iterator it(ts.begin(), ts.end(), call), end; it != end; ++it) {
    std::vector<std::string> args = members((*it)[3]);
    if ((*it)[1].matched) {
      out[(*it)[1]] = args;
    } else {
      for (const auto& [kind, command] : kind_record(ts, (*it)[2])) out[command] = args;
    }
  }
  return out;
}

TEST(CommandContract, TheTableMatchesThePage) {
  std::string ts = bridge_ts();
  ASSERT_FALSE(ts.empty()) << "page/src/bridge.ts";

  Surface core;
  for (const CommandSpec& spec : command_table()) {
    std::vector<std::string> args;
    for (const ArgSpec& a : spec.args) args.emplace_back(a.name);
    EXPECT_TRUE(core.emplace(spec.name, args).second) << "bound twice: " << spec.name;
  }
  EXPECT_EQ(core.size(), 18u);
  core["open_url"] = {"url"};  // the shell's own command

  EXPECT_EQ(page_surface(ts), core);
}

TEST(CommandContract, ClientKindsMatchThePage) {
  std::string ts = bridge_ts();
  std::map<std::string, std::string> apply, restore;
  for (const commands::ClientKind* kind : commands::client_kinds()) {
    apply[std::string(kind->name)] = kind->apply_command;
    restore[std::string(kind->name)] = kind->restore_command;
  }
  EXPECT_EQ(kind_record(ts, "APPLY_COMMANDS"), apply);
  EXPECT_EQ(kind_record(ts, "RESTORE_COMMANDS"), restore);
}

}  // namespace
}  // namespace tarnwick
