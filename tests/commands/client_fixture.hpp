#pragma once

#include <deque>
#include <filesystem>
#include <string>

#include "support/command_fixture.hpp"
#include "support/fake_apps.hpp"

namespace tarnwick::testing {

inline json groups() {
  return json::array({{{"id", 1}, {"name", "OpenAI"}, {"platform", "openai"}},
                      {{"id", 2}, {"name", "Claude"}, {"platform", " Anthropic"}}});
}

// A signed-out core with a scripted relay and a temporary home whose desktop entries are the
// only installed apps: what the apply and restore commands run against.
class ClientCommandTest : public CommandTest {
 protected:
  ClientCommandTest() {
    // Only the temporary home's desktop entries count as installed apps.
    home.env().set("XDG_DATA_DIRS", (home.path() / "no-system-entries").string());
  }
  ~ClientCommandTest() override {
    for (const auto& app : apps) app.stop_all();
  }
  const FakeApp& installed(FakeApp app) { return apps.emplace_back(app); }
  void script_key(std::int64_t group, std::int64_t id, const std::string& secret) {
    relay.always("GET", "/api/v1/auth/me", ok(account_json("a@b.c", 42.5)))
        .always("GET", "/api/v1/groups/available", ok(groups()))
        .always("GET", "/api/v1/keys/" + std::to_string(id), ok(key_json(id, group, "k", secret)));
  }
  std::filesystem::path codex() const { return home.path() / ".codex"; }
  std::deque<FakeApp> apps;  // stable references as apps are added
};

}  // namespace tarnwick::testing
