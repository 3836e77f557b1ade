#pragma once

#include <deque>

#include "support/fake_apps.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace tarnwick::testing {

// A temporary home and a relay-sim for tests that drive tarnwick-cli as a process: the program
// talks to the simulator and sees no desktop entries of the system, only the stand-in apps.
struct CliSandbox {
  CliSandbox() {
    home.env().set("XDG_DATA_DIRS", (home.path() / "no-system-entries").string());
    home.env().set("TARNWICK_SERVICE_ROOT", sim.root);
  }
  ~CliSandbox() {
    for (const auto& app : apps) app.stop_all();
  }
  CliSandbox(const CliSandbox&) = delete;
  CliSandbox& operator=(const CliSandbox&) = delete;

  TempHome home;
  RelaySim sim;
  std::deque<FakeApp> apps;  // stable references as apps are added
};

}  // namespace tarnwick::testing
