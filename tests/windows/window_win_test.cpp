// The main window's Win32 side: title, frame, DPI-scaled inner and minimum sizes, and the wake-up
// that brings answers from worker threads back to the window's thread.
#include "shell/window_win.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

int scaled(int logical, HWND hwnd) {
  return MulDiv(logical, static_cast<int>(GetDpiForWindow(hwnd)), USER_DEFAULT_SCREEN_DPI);
}

// Windows keeps a window within the screen (its default maximum track size): the largest inner
// size a window can have here. Wine's null display is 1024 x 768, so 820 is cut to fit there.
SIZE largest_client(HWND hwnd) {
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                           GetDpiForWindow(hwnd));
  return SIZE{GetSystemMetrics(SM_CXMAXTRACK) - (frame.right - frame.left),
              GetSystemMetrics(SM_CYMAXTRACK) - (frame.bottom - frame.top)};
}

int fitted_width(int logical, HWND hwnd) {
  return std::min<int>(scaled(logical, hwnd), largest_client(hwnd).cx);
}
int fitted_height(int logical, HWND hwnd) {
  return std::min<int>(scaled(logical, hwnd), largest_client(hwnd).cy);
}

SIZE client_size(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Runs the window's messages until done() holds or a few seconds pass.
template <class Done>
bool pump_until(Done done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

TEST(MainWindow, HasTheTitleAndAResizableFrame) {
  auto window = MainWindow::create(WindowSettings{}, {});
  ASSERT_TRUE(window) << window.error().message;
  HWND hwnd = (*window)->hwnd();

  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"Tarnwick");
  auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  for (DWORD bit : {DWORD(WS_CAPTION), DWORD(WS_SYSMENU), DWORD(WS_THICKFRAME),
                    DWORD(WS_MINIMIZEBOX), DWORD(WS_MAXIMIZEBOX)}) {
    EXPECT_EQ(style & bit, bit) << std::hex << bit;
  }
  auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  EXPECT_EQ(ex_style & WS_EX_TOPMOST, 0u);
  EXPECT_FALSE(IsWindowVisible(hwnd)) << "shown only once show() is called";
  (*window)->show();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsZoomed(hwnd));
}

TEST(MainWindow, InnerAndMinimumSizesAreLogicalPixelsAtTheWindowsDpi) {
  std::cout << "screen DPI " << GetDpiForSystem() << "\n";
  RECT last_resize{};
  MainWindow::Events events;
  events.resized = [&](RECT r) { last_resize = r; };
  auto window = MainWindow::create(WindowSettings{}, events);
  ASSERT_TRUE(window) << window.error().message;
  HWND hwnd = (*window)->hwnd();
  (*window)->show();

  // The first size is cut to the work area (FirstSizeFitsTheWorkArea); here only the width fits.
  SIZE inner = client_size(hwnd);
  EXPECT_EQ(inner.cx, fitted_width(480, hwnd));
  EXPECT_LE(inner.cy, fitted_height(820, hwnd));

  // Windows keeps a resizable window at its minimum track size, which the window computes from
  // the minimum inner size; there is no maximum.
  struct Case {
    int width, height, want_width, want_height;
  } cases[] = {
      {100, 100, 420, 560},   {300, 700, 420, 700}, {900, 200, 900, 560},
      {1000, 720, 1000, 720}, {430, 570, 430, 570},
  };
  for (const Case& c : cases) {
    RECT outer{0, 0, scaled(c.width, hwnd), scaled(c.height, hwnd)};
    AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                             GetDpiForWindow(hwnd));
    SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SIZE got = client_size(hwnd);
    EXPECT_EQ(got.cx, fitted_width(c.want_width, hwnd)) << c.width << "x" << c.height;
    EXPECT_EQ(got.cy, fitted_height(c.want_height, hwnd)) << c.width << "x" << c.height;
    // The content follows every size the window takes.
    EXPECT_EQ(last_resize.right - last_resize.left, got.cx);
    EXPECT_EQ(last_resize.bottom - last_resize.top, got.cy);
  }
}

// Sets the work area (the screen less the taskbar) for the test's duration.
class ScopedWorkArea {
 public:
  explicit ScopedWorkArea(RECT area) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &saved_, 0);
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, 0);
  }
  ~ScopedWorkArea() { SystemParametersInfoW(SPI_SETWORKAREA, 0, &saved_, 0); }
  ScopedWorkArea(const ScopedWorkArea&) = delete;
  ScopedWorkArea& operator=(const ScopedWorkArea&) = delete;

 private:
  RECT saved_{};
};

TEST(MainWindow, FirstSizeFitsTheWorkArea) {
  // Work areas in physical pixels, on the screen: a low one, one lower than the
  // minimum height (at either DPI), and one narrower than the inner width.
  struct Case {
    int width, height;
  } cases[] = {{1024, 600}, {1024, 500}, {400, 700}};
  ASSERT_GE(GetSystemMetrics(SM_CXSCREEN), 1024) << "every work area lies on the screen";
  ASSERT_GE(GetSystemMetrics(SM_CYSCREEN), 700);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    RECT area{0, 0, c.width, c.height};
    ScopedWorkArea work(area);
    RECT got_area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &got_area, 0);
    ASSERT_EQ(got_area.bottom, area.bottom) << "the work area could not be set";

    auto window = MainWindow::create(WindowSettings{}, {});
    ASSERT_TRUE(window) << window.error().message;
    HWND hwnd = (*window)->hwnd();
    (*window)->show();
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    // The whole frame lies inside the work area, as large as fits.
    EXPECT_GE(frame.left, area.left);
    EXPECT_GE(frame.top, area.top);
    EXPECT_LE(frame.right, area.right);
    EXPECT_LE(frame.bottom, area.bottom);
    SIZE inner = client_size(hwnd);
    RECT outer_of_inner{0, 0, scaled(480, hwnd), scaled(820, hwnd)};
    AdjustWindowRectExForDpi(
        &outer_of_inner, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
        static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), GetDpiForWindow(hwnd));
    LONG want_outer_h = std::min<LONG>(outer_of_inner.bottom - outer_of_inner.top, area.bottom);
    LONG want_outer_w = std::min<LONG>(outer_of_inner.right - outer_of_inner.left, area.right);
    EXPECT_EQ(frame.bottom - frame.top, want_outer_h);
    EXPECT_EQ(frame.right - frame.left, want_outer_w);
    EXPECT_LT(inner.cy, scaled(820, hwnd));
  }
}

TEST(MainWindow, WakeFromAnotherThreadRunsOnTheWindowsThread) {
  std::thread::id woken_on;
  int wakes = 0;
  MainWindow::Events events;
  events.woken = [&] {
    woken_on = std::this_thread::get_id();
    ++wakes;
  };
  auto window = MainWindow::create(WindowSettings{}, events);
  ASSERT_TRUE(window) << window.error().message;
  std::thread([&] { (*window)->wake(); }).join();
  EXPECT_EQ(wakes, 0) << "nothing runs before the window's messages are dispatched";
  EXPECT_TRUE(pump_until([&] { return wakes == 1; }));
  EXPECT_EQ(woken_on, std::this_thread::get_id());
}

TEST(MainWindow, ClosingAsksTheOwnerAndLeavesTheWindowToIt) {
  int closing = 0;
  MainWindow::Events events;
  events.closing = [&] { ++closing; };
  auto window = MainWindow::create(WindowSettings{}, events);
  ASSERT_TRUE(window) << window.error().message;
  HWND hwnd = (*window)->hwnd();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(pump_until([&] { return closing == 1; }));
  EXPECT_TRUE(IsWindow(hwnd));
  window->reset();
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace tarnwick
