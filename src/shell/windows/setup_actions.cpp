// TarnwickSetup.dll: the installer's own custom action. Windows Installer runs CloseRunning after
// the folders are known and before it checks which files are in use (InstallValidate): a
// Tarnwick running from the folder being replaced is asked to close the way the Restart Manager
// asks (WM_QUERYENDSESSION, then WM_ENDSESSION with ENDSESSION_CLOSEAPP; it finishes its calls
// first), so an upgrade replaces its files without a reboot, also where the Restart Manager is
// off or missing; TARNWICK_WAS_RUNNING then lets the package start the new program at the end.
#include <windows.h>
// after windows.h
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"TarnwickMainWindow";
// A program that finishes its calls in flight may take as long as a relay reply that stalls.
constexpr DWORD kCloseTimeoutMs = 40000;

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(++size, L'\0');
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// The folder of a file path, with its trailing backslash, as INSTALLDIR is written.
std::wstring folder_of(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct Running {
  HWND window;
  HANDLE process;
};

// The windows of Tarnwick programs started from `folder`, with their processes.
std::vector<Running> running_from(const std::wstring& folder) {
  std::vector<Running> found;
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kWindowClass, nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) continue;
    wchar_t image[MAX_PATH * 4] = {};
    DWORD size = MAX_PATH * 4;
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        same_path(folder_of(std::wstring(image, size)), folder)) {
      found.push_back({window, process});
    } else {
      CloseHandle(process);
    }
  }
  return found;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CloseRunning(MSIHANDLE install) {
  std::wstring folder = property(install, L"INSTALLDIR");
  if (folder.empty()) return ERROR_SUCCESS;
  if (folder.back() != L'\\') folder += L'\\';
  bool closed = false;
  for (const Running& r : running_from(folder)) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(r.window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                        5000, &ignored);
    SendMessageTimeoutW(r.window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                        kCloseTimeoutMs, &ignored);
    // One that does not end is left to the installer's own files-in-use handling.
    if (WaitForSingleObject(r.process, kCloseTimeoutMs) == WAIT_OBJECT_0) closed = true;
    CloseHandle(r.process);
  }
  if (closed) MsiSetPropertyW(install, L"TARNWICK_WAS_RUNNING", L"1");
  // Never a reason to fail the installation.
  return ERROR_SUCCESS;
}
