#include <cstring>
#include <iostream>
#include <string>

#include "app/dispatch.hpp"
#include "app/settings.hpp"
#include "cli/json_lines.hpp"
#include "commands/app_state.hpp"
#if TARNWICK_HTTP_BRIDGE
#include "cli/http_bridge.hpp"
#endif

int main(int argc, char** argv) {
  using namespace tarnwick;
  std::string http_endpoint;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "usage: tarnwick-cli < calls.jsonl\n"
                   "  one call per line: {\"id\": 1, \"cmd\": \"login\", \"args\": {...}}\n";
#if TARNWICK_HTTP_BRIDGE
      std::cout << "       tarnwick-cli --http 127.0.0.1:PORT\n"
                   "  serves the page and the core on loopback (PORT 0 picks a free one)\n";
#endif
      return 0;
    }
#if TARNWICK_HTTP_BRIDGE
    if (std::strcmp(argv[i], "--http") == 0 && i + 1 < argc) {
      http_endpoint = argv[++i];
      continue;
    }
#endif
    std::cerr << "tarnwick-cli: unknown option " << argv[i] << "\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  Settings settings = load_settings();
  Services services;
  AppState state;
  TaskRunner runner;
  Dispatcher dispatcher(Context{state, settings, services}, runner);
#if TARNWICK_HTTP_BRIDGE
  if (!http_endpoint.empty()) {
    return run_http_bridge(dispatcher, runner, settings, http_endpoint, std::cout, std::cerr);
  }
#endif
  run_json_lines(dispatcher, runner, std::cin, std::cout);
  return 0;
}
