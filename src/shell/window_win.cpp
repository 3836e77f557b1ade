#include "shell/window_win.hpp"

#include <algorithm>
#include <utility>

#include "platform/utf16_win.hpp"

namespace tarnwick {

namespace {

constexpr wchar_t kWindowClass[] = L"TarnwickMainWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;  // caption, resizable, minimize and maximize boxes
constexpr DWORD kExStyle = WS_EX_APPWINDOW;
constexpr int kIconResource = 1;

Result<ATOM> register_class(WNDPROC proc) {
  static ATOM atom = 0;
  if (atom) return atom;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  // No icon resource (the window tests link no resources): Windows' default icon.
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0,
                                           0, LR_DEFAULTSIZE | LR_SHARED));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  atom = RegisterClassExW(&wc);
  if (!atom) return fail("RegisterClassExW failed (" + std::to_string(GetLastError()) + ")");
  return atom;
}

}  // namespace

MainWindow::MainWindow(const WindowSettings& settings, Events events)
    : settings_(settings), events_(std::move(events)) {}

MainWindow::~MainWindow() {
  if (hwnd_) SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(const WindowSettings& settings,
                                                       Events events) {
  auto atom = register_class(&MainWindow::window_proc);
  if (!atom) return fail(atom.error().message);
  std::unique_ptr<MainWindow> window(new MainWindow(settings, std::move(events)));
  std::wstring title = platform::utf8_to_utf16_replacing(settings.title);
  HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), window.get());
  if (!hwnd) return fail("CreateWindowExW failed (" + std::to_string(GetLastError()) + ")");
  // The DPI is that of the monitor Windows put the window on, known only now. On a small or
  // scaled screen (1366x768, 1920x1080 at 150 %) 820 pixels do not fit above the taskbar: the
  // first size is cut to the work area and the window moved into it; the page lays out in what
  // it gets.
  SIZE size = window->outer_size(settings.width, settings.height, GetDpiForWindow(hwnd));
  RECT work = window->work_area();
  size.cx = std::min<LONG>(size.cx, work.right - work.left);
  size.cy = std::min<LONG>(size.cy, work.bottom - work.top);
  RECT placed{};
  GetWindowRect(hwnd, &placed);
  LONG x = std::max(work.left, std::min<LONG>(placed.left, work.right - size.cx));
  LONG y = std::max(work.top, std::min<LONG>(placed.top, work.bottom - size.cy));
  SetWindowPos(hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

void MainWindow::show() {
  ShowWindow(hwnd_.get(), SW_SHOWDEFAULT);
  UpdateWindow(hwnd_.get());
}

void MainWindow::wake() {
  PostMessageW(hwnd_.get(), kWakeMessage, 0, 0);
}

SIZE MainWindow::outer_size(int width, int height, UINT dpi) const {
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
         MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

bool MainWindow::bring_existing_to_front() {
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, kWindowClass, nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(found, &pid);
    // A window hidden while its process finishes its calls is on its way out.
    if (pid != GetCurrentProcessId() && IsWindowVisible(found)) break;
  }
  if (!found) return false;
  if (IsIconic(found)) ShowWindow(found, SW_RESTORE);
  SetForegroundWindow(found);
  return true;
}

RECT MainWindow::work_area() const {
  RECT system{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &system, 0);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_.get(), MONITOR_DEFAULTTONEAREST), &info)) {
    return system;
  }
  // The system's work area is the primary monitor's; Wine keeps the two apart, Windows not.
  RECT work = info.rcWork;
  if ((info.dwFlags & MONITORINFOF_PRIMARY) && !IsRectEmpty(&system)) {
    IntersectRect(&work, &info.rcWork, &system);
  }
  return work;
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    auto* created =
        reinterpret_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    created->hwnd_.reset(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    return self->handle(msg, wp, lp);
  } catch (...) {
    // Nothing may unwind into user32; the event is dropped.
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_.get();
  switch (msg) {
    case WM_GETMINMAXINFO: {
      SIZE min = outer_size(settings_.min_width, settings_.min_height, GetDpiForWindow(hwnd));
      // The minimum holds where it fits; on a screen smaller than that, the work area wins.
      RECT work = work_area();
      min.cx = std::min<LONG>(min.cx, work.right - work.left);
      min.cy = std::min<LONG>(min.cy, work.bottom - work.top);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests the rectangle that keeps the logical size on the new monitor.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      bool minimized = wp == SIZE_MINIMIZED;
      // A minimised view is hidden, so the engine stops drawing and timers slow down.
      if (minimized != minimized_) {
        minimized_ = minimized;
        if (events_.shown) events_.shown(!minimized);
      }
      if (!minimized && events_.resized) {
        RECT client{};
        GetClientRect(hwnd, &client);
        events_.resized(client);
      }
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      if (events_.moved) events_.moved();
      break;
    case WM_ACTIVATE:
      // Alt+Tab, a click on the taskbar, a restore: the keyboard goes back into the page.
      if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp) && events_.activated) events_.activated();
      break;
    case WM_SETFOCUS:
      if (events_.activated) events_.activated();
      return 0;
    case WM_NCDESTROY:
      // Destroyed from outside (or by the destructor): the handle is no longer ours to destroy.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_.release();
      return DefWindowProcW(hwnd, msg, wp, lp);
    case kWakeMessage:
      if (events_.woken) events_.woken();
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing holds the end up: calls in flight are finished in WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      if (wp && events_.session_ending) events_.session_ending();
      return 0;
    case WM_CLOSE:
      if (events_.closing) {
        events_.closing();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace tarnwick
