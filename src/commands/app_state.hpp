#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "base/session_tokens.hpp"

namespace tarnwick {

// The one shared state of the core: the session slot, owned by the session lock. The slot can
// only be reached through a SessionGuard, which holds the lock. Besides it, one flag for the
// window's end.
class AppState {
 public:
  class SessionGuard {
   public:
    explicit SessionGuard(AppState& state) : lock_(state.mutex_), slot_(&state.slot_) {}

    std::optional<Session>& slot() { return *slot_; }
    // Gives the lock up early (before the model gateway, before client files are touched).
    void release() {
      if (lock_.owns_lock()) lock_.unlock();
      slot_ = nullptr;
    }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<Session>* slot_;
  };

  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Blocks this call's own thread until the lock is free; other calls run on other threads.
  SessionGuard lock_session() { return SessionGuard(*this); }

  // The local data was forgotten from the window: its web view's profile, in use until the
  // window has closed, is removed then.
  void remove_web_profile_at_exit() { web_profile_forgotten_ = true; }
  bool web_profile_forgotten() const { return web_profile_forgotten_; }

 private:
  std::mutex mutex_;
  std::optional<Session> slot_;
  std::atomic<bool> web_profile_forgotten_{false};
};

}  // namespace tarnwick
