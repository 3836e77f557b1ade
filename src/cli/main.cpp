#include <iostream>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "app/settings_loader.hpp"
#include "build_settings.hpp"
#include "cli/human.hpp"
#include "cli/json_lines.hpp"
#include "cli/terminal.hpp"
#include "commands/app_state.hpp"
#include "platform/secrets.hpp"
#if TARNWICK_HTTP_BRIDGE
#include "cli/http_bridge.hpp"
#endif

int main(int argc, char** argv) {
  using namespace tarnwick;
#if !TARNWICK_DEV_OVERRIDES
  // A dump would hold the signed-in password; dev builds keep them for their sanitizers.
  platform::keep_memory_out_of_dumps();
#endif
#if TARNWICK_HTTP_BRIDGE
  constexpr bool http_bridge = true;
#else
  constexpr bool http_bridge = false;
#endif
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Settings settings = load_settings();
  Services services;
  AppState state;
  TaskRunner runner;
  // The page served by --http speaks the window's words; everything else is the command line.
  const bool page = !args.empty() && args[0] == "--http";
  Dispatcher dispatcher(Context{state, settings, services, page ? Frontend::Window : Frontend::Cli},
                        runner);
  if (args.empty()) {
    // A person at a terminal gets the help; programs keep talking JSON lines on a pipe.
    if (cli::stdin_is_terminal()) {
      cli::prepare_console();
      cli::print_program_help(std::cout, http_bridge);
      return 0;
    }
    std::ios::sync_with_stdio(false);
    run_json_lines(dispatcher, runner, std::cin, std::cout);
    return 0;
  }
#if TARNWICK_HTTP_BRIDGE
  if (args[0] == "--http") {
    if (args.size() != 2) {
      std::cerr << "tarnwick-cli: usage: tarnwick-cli --http HOST:PORT\n";
      return 2;
    }
    return run_http_bridge(dispatcher, runner, settings, args[1], std::cout, std::cerr);
  }
#endif
  cli::Frontend frontend{dispatcher, state, services, settings, http_bridge, {}};
  int code = cli::run_subcommand(args, frontend, std::cout, std::cerr);
  runner.wait_idle();
  return code;
}
