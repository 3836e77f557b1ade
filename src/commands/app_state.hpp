#pragma once

#include <mutex>
#include <optional>

#include "base/session_tokens.hpp"

namespace tarnwick {

// The one shared state of the core: the session slot, owned by the session lock. The slot can
// only be reached through a SessionGuard, which holds the lock.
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

 private:
  std::mutex mutex_;
  std::optional<Session> slot_;
};

}  // namespace tarnwick
