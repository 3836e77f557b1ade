#pragma once

#include <optional>

#include "base/result.hpp"
#include "commands/context.hpp"
#include "platform/file_lock.hpp"

// Forgetting everything the program keeps on this machine.
namespace tarnwick::commands {

// Signs out and deletes the store (the session, the remembered e-mail and password, the record of
// the key applied to Codex and, on Linux, the key that sealed them), the copies of client files
// and the web view's profile. What the clients' own files hold is left as it is: the restore
// commands undo that. From the window, the profile its web view is using is removed when the
// window closes. Elsewhere it fails, with nothing changed, while a window is open: that window
// would store its session again and keeps its profile in use.
Status forget_local_data(Context& ctx);

// Held by the window for as long as it runs, so that forgetting from another process knows it is
// open. nullopt when it cannot be had (the window runs all the same).
std::optional<platform::FileLock> hold_window_presence();

// Removes the web view's profile folders; false when something stayed.
bool remove_web_profile();

// After the window has closed: its web view's processes end a moment later, and until then may
// hold the profile (WebView2) or write its last files (WebKitGTK; seen more than a second later
// on a busy machine). Removes it until it has stayed gone for two seconds, ten at the most.
void remove_web_profile_after_window();

inline constexpr const char* kWindowOpenMessage =
    "Tarnwick 窗口正在运行：请先关闭窗口再清除本机数据，或在窗口的登录页使用“清除本机数据”。";
inline constexpr const char* kProfileStayedMessage =
    "未能删除网页视图的数据文件夹（com.brivane.velloro），请关闭 Tarnwick 窗口后重试。";

}  // namespace tarnwick::commands
