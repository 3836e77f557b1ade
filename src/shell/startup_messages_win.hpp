#pragma once

// What Tarnwick.exe tells the user when it cannot start, shared by the shell and its message box.
namespace tarnwick {

inline constexpr const char* kRuntimeMissing =
    "未找到 Microsoft Edge WebView2 运行时，请安装后重新打开 Tarnwick。";
// Asked below kRuntimeMissing; Yes opens kRuntimeDownloadPage in the default browser.
inline constexpr const char* kOpenRuntimeDownload = "现在打开 Microsoft 的 WebView2 下载页面吗？";
inline constexpr const char* kRuntimeDownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// WebView2Loader.dll ships with the program: without it the installation is broken.
inline constexpr const char* kInstallBroken = "Tarnwick 安装不完整，请重新安装。";

}  // namespace tarnwick
