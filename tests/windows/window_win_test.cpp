// The main window's Win32 side: title, frame, DPI-scaled inner and minimum sizes, and the wake-up
// that brings answers from worker threads back to the window's thread.
#include "shell/window_win.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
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

  SIZE inner = client_size(hwnd);
  EXPECT_EQ(inner.cx, fitted_width(480, hwnd));
  EXPECT_EQ(inner.cy, fitted_height(820, hwnd));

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
