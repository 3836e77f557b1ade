#pragma once

#include <gtest/gtest.h>

#include "base/settings.hpp"
#include "commands/app_state.hpp"
#include "commands/context.hpp"
#include "storage/store.hpp"
#include "support/fake_relay.hpp"
#include "support/temp_home.hpp"

namespace tarnwick::testing {

// A signed-out core pointed at a scripted relay, with its store in a temporary home.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() : settings(Settings::for_root(relay.root())), ctx{state, settings, services} {}

  // Puts a session into the slot and the store, as a successful sign-in would.
  void sign_in_as(const std::string& access, const std::optional<std::string>& refresh = "r1") {
    Session s{access, refresh, false};
    ASSERT_TRUE(store::save_record(store::kSession, store::encode(s)).ok());
    state.lock_session().slot() = s;
  }
  std::optional<Session> held() { return state.lock_session().slot(); }
  std::optional<Session> stored() {
    auto s = store::load_session();
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : std::nullopt;
  }

  TempHome home;
  FakeRelay relay;
  Settings settings;
  Services services;
  AppState state;
  Context ctx;
};

inline json session_json(const std::string& access, const std::string& refresh) {
  return json{{"access_token", access}, {"refresh_token", refresh}};
}
inline json account_json(const std::string& email = "a@example.com", double balance = 12.5) {
  return json{{"email", email}, {"balance", balance}};
}
inline json key_json(std::int64_t id, std::int64_t group, const std::string& name = "k",
                     const std::string& secret = "sk-secret-0001") {
  return json{{"id", id},           {"key", secret},         {"name", name}, {"group_id", group},
              {"status", "active"}, {"expires_at", nullptr}, {"quota", 0},   {"quota_used", 0}};
}

}  // namespace tarnwick::testing
