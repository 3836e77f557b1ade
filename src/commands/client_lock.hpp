#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_lock.hpp"

namespace tarnwick::commands {

inline constexpr const char* kClientBusyMessage =
    "另一个 Tarnwick 正在修改该客户端的配置，请稍后重试。";

// How long a change of a client's files waits for another process's change of them to end.
inline constexpr std::chrono::seconds kClientLockWait{15};

// Held by every change of one client's files (an apply, a restore, a copy put back) from its
// first snapshot to its last write or rollback, so that the user's processes (the window, a
// terminal, a script) change them one at a time. client: the files' client as the copies name
// it, so ChatGPT and Codex, which share their files, share one lock. Lives in the data folder
// under the rules of its other locks.
Result<platform::FileLock> lock_client_files(std::string_view client,
                                             std::chrono::milliseconds wait = kClientLockWait);

}  // namespace tarnwick::commands
