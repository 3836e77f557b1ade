#pragma once

#include <string>
#include <string_view>

// What Tarnwick.exe tells the user when it cannot start, shared by the shell and its message box.
namespace tarnwick {

inline constexpr const char* kRuntimeMissing =
    "未找到 Microsoft Edge WebView2 运行时，请安装后重新打开 Tarnwick。";
inline constexpr std::string_view kRuntimeTooOld = "Microsoft Edge WebView2 运行时版本过旧";
// Asked below a runtime message; Yes opens kRuntimeDownloadLink in the default browser.
inline constexpr const char* kOpenRuntimeDownload = "现在从 Microsoft 下载 WebView2 运行时吗？";
// Microsoft's Evergreen Bootstrapper for end users: it downloads and installs the current runtime.
inline constexpr const char* kRuntimeDownloadLink =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
// WebView2Loader.dll ships with the program: without it the installation is broken.
inline constexpr const char* kInstallBroken = "Tarnwick 安装不完整，请重新安装。";

// An installed runtime older than `needed`, which would run the page without part of its
// lock-down (context menu, browser keys, password saving).
inline std::string runtime_too_old(std::string_view found, std::string_view needed) {
  return std::string(kRuntimeTooOld) + "（" + std::string(found) + "，至少需要 " +
         std::string(needed) + "），请更新后重新打开 Tarnwick。";
}

}  // namespace tarnwick
