#include <windows.h>
// after windows.h
#include <objbase.h>
#include <shellapi.h>

#include "platform/url_open.hpp"
#include "platform/utf16_win.hpp"

namespace tarnwick::platform {

bool open_in_default_browser(const std::string& url) {
  auto wide = utf8_to_utf16(url);
  if (!wide || wide->empty()) return false;
  // Shell handlers may be COM objects: the calling thread needs an apartment. A thread that
  // already has one of another kind keeps it.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(init)) CoUninitialize();
  return result > 32;
}

}  // namespace tarnwick::platform
