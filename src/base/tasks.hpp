#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace tarnwick {

// Runs each asynchronous command call on a thread of its own, so a call that waits (for the
// session lock, for the network) never holds up an unrelated one. wait_idle() lets a front end
// finish the calls in flight before it exits.
class TaskRunner {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  ~TaskRunner() { wait_idle(); }

  // The task must not throw; spawn() still guards the thread boundary. False when no thread
  // could be started (the task has not run and never will).
  [[nodiscard]] bool spawn(std::function<void()> task);
  void wait_idle();

 private:
  void start(std::function<void()> task);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

// Runs blocking work on a worker thread and waits for it. nullopt means the work ended
// abnormally (it threw), which each caller reports with its own "…任务异常。" text.
template <class F>
auto run_blocking(F&& work) -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  std::optional<R> out;
  std::thread worker([&]() noexcept {
    try {
      out.emplace(work());
    } catch (...) {
      out.reset();
    }
  });
  worker.join();
  return out;
}

}  // namespace tarnwick
