#include <cstring>
#include <iostream>
#include <string>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/settings.hpp"
#include "cli/json_lines.hpp"

int main(int argc, char** argv) {
  using namespace tarnwick;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "usage: tarnwick-cli < calls.jsonl\n"
                   "  one call per line: {\"id\": 1, \"cmd\": \"login\", \"args\": {...}}\n";
      return 0;
    }
    std::cerr << "tarnwick-cli: unknown option " << argv[i] << "\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  Settings settings = load_settings();
  Services services;
  AppState state;
  TaskRunner runner;
  Dispatcher dispatcher(Context{state, settings, services}, runner);
  run_json_lines(dispatcher, runner, std::cin, std::cout);
  return 0;
}
