// tarnwick: the desktop program. Takes no command-line arguments and reads no settings file.
#include <iostream>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/settings.hpp"
#include "build_settings.hpp"
#include "platform/env.hpp"
#include "shell/shell.hpp"

int main() {
  using namespace tarnwick;
  Settings settings = load_settings();
  Services services;
  AppState state;
  TaskRunner runner;
  Dispatcher dispatcher(Context{state, settings, services}, runner);

  ShellOptions options;
#if TARNWICK_DEV_OVERRIDES
  options.automation = platform::get_env("TARNWICK_AUTOMATION").value_or("") == "1";
#endif

  Status ran = run_shell(dispatcher, runner, settings, options);
  if (!ran) {
    std::cerr << "tarnwick: the application failed to run: " << ran.error().message << std::endl;
    return 1;
  }
  return 0;
}
