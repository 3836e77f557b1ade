#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The page's command bindings, generated from the command table so that the page cannot call a
// name, an argument or a result shape that the core does not have.
namespace tarnwick {

// A record that results carry, with its members in the order the core writes them.
struct RecordShape {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> members;  // name, TypeScript type
};

// Every record the generated module declares.
const std::vector<RecordShape>& result_records();

// The whole TypeScript module: the records, one entry per command (its arguments and its
// result), and the client kinds with their platform and commands.
std::string page_bindings();

}  // namespace tarnwick
