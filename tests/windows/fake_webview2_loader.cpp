// Stands in for WebView2Loader.dll where a runtime is present but the web view cannot start,
// which Wine (no WebView2 runtime) cannot show otherwise. FAKE_WEBVIEW2 picks the failure:
//   refuse      CreateCoreWebView2EnvironmentWithOptions returns E_ACCESSDENIED
//   fail-later  it accepts, then completes with E_FAIL
#include <windows.h>

#include <string>

#include "WebView2.h"

namespace {

std::wstring mode() {
  wchar_t buffer[32] = {};
  DWORD n = GetEnvironmentVariableW(L"FAKE_WEBVIEW2", buffer, 32);
  return n && n < 32 ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  static const wchar_t kVersion[] = L"120.0.0.0";
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kVersion));
  if (!*version) return E_OUTOFMEMORY;
  CopyMemory(*version, kVersion, sizeof kVersion);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (mode() == L"fail-later") {
    handler->Invoke(E_FAIL, nullptr);
    return S_OK;
  }
  return E_ACCESSDENIED;
}
