#include "base/tasks.hpp"

#include <system_error>

namespace tarnwick {

bool TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++in_flight_;
  }
  try {
    start(std::move(task));
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
    return false;
  }
}

void TaskRunner::start(std::function<void()> task) {
  std::thread([this, task = std::move(task)]() mutable noexcept {
    try {
      // The call's state is released before it counts as done, so wait_idle() means all of it.
      auto run = std::move(task);
      run();
    } catch (...) {
      // Commands answer their own failures; nothing may escape a thread.
    }
    std::lock_guard lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
  }).detach();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

}  // namespace tarnwick
