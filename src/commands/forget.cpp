#include "commands/forget.hpp"

#include <chrono>
#include <thread>

#include "clientconfig/backups.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "storage/store.hpp"

namespace tarnwick::commands {

namespace {

std::optional<std::filesystem::path> presence_file() {
  auto folder = platform::data_folder();
  if (!folder) return std::nullopt;
  return *folder / "window.lock";
}

}  // namespace

std::optional<platform::FileLock> hold_window_presence() {
  auto folder = store::open_data_folder();
  if (!folder) return std::nullopt;
  auto lock =
      platform::FileLock::acquire(*folder / "window.lock", platform::FileLock::Wait::DontBlock);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

bool remove_web_profile() {
  bool ok = true;
  for (const auto& folder : platform::web_profile_folders()) {
    ok = platform::remove_tree(folder) != platform::RemoveOutcome::Failed && ok;
  }
  return ok;
}

void remove_web_profile_after_window() {
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + 10s;
  auto quiet_since = steady_clock::now();
  while (steady_clock::now() < give_up) {
    bool present = false;
    for (const auto& folder : platform::web_profile_folders()) {
      present = platform::remove_tree(folder) != platform::RemoveOutcome::NotFound || present;
    }
    if (present) {
      quiet_since = steady_clock::now();
    } else if (steady_clock::now() - quiet_since >= 2s) {
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

Status forget_local_data(Context& ctx) {
  // A window that starts meanwhile waits for nothing and finds its profile gone; one that runs
  // already is refused here, before anything is deleted.
  std::optional<platform::FileLock> no_window;
  if (!ctx.services.in_window) {
    auto file = presence_file();
    if (file && platform::metadata_readable(file->parent_path())) {
      auto lock = platform::FileLock::acquire(*file, platform::FileLock::Wait::DontBlock);
      if (!lock && lock.error() == platform::FileLock::Error::NotOurs) {
        return fail(store::not_private_message(*file));
      }
      if (!lock && lock.error() == platform::FileLock::Error::Failed) {
        return fail("无法在本机数据目录中创建锁文件，请检查本机数据目录的访问权限。");
      }
      if (!lock) return fail(kWindowOpenMessage);
      no_window = std::move(*lock);
    }
  }
  {
    auto guard = ctx.state.lock_session();
    if (auto forgotten = store::forget_all(); !forgotten) return forgotten;
    guard.slot().reset();
  }
  if (auto copies = backups::forget_all_copies(); !copies) return copies;
  if (ctx.services.in_window) {
    ctx.state.remove_web_profile_at_exit();
    return {};
  }
  if (!remove_web_profile()) return fail(kProfileStayedMessage);
  return {};
}

}  // namespace tarnwick::commands
