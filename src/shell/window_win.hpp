#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "shell/shell.hpp"

namespace tarnwick {

struct WindowDestroyer {
  void operator()(HWND hwnd) const noexcept {
    if (hwnd) DestroyWindow(hwnd);
  }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// The program's one top-level window. Sizes are logical pixels, scaled for the DPI of the monitor
// the window is on (the manifest asks for per-monitor-v2 awareness); Windows picks the position.
class MainWindow {
 public:
  struct Events {
    std::function<void(RECT client)> resized;  // the content must fill the new client area
    std::function<void()> woken;               // wake() was called from some thread
    std::function<void()> closing;             // the user closed the window
    // Windows signs the user out, or an installer's Restart Manager asks the program to close
    // (ENDSESSION_CLOSEAPP): the process may be ended once this returns.
    std::function<void()> session_ending;
    std::function<void()> activated;  // the window became active or got the focus
    std::function<void()> moved;      // the window's position on screen changed
    std::function<void(bool)> shown;  // false when minimised, true when restored
  };

  // Creates the window hidden, at its inner size cut to the work area of its monitor (the taskbar
  // must not cover the page's footer); show() puts it on screen.
  static Result<std::unique_ptr<MainWindow>> create(const WindowSettings& settings, Events events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return hwnd_.get(); }
  void show();
  // Safe from any thread: the woken event runs later on the window's thread.
  void wake();

  static constexpr UINT kWakeMessage = WM_APP + 1;

  // Another process's visible window of this class, restored and brought to the front; false
  // when there is none.
  static bool bring_existing_to_front();

 private:
  MainWindow(const WindowSettings& settings, Events events);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // The outer size whose client area is width × height logical pixels at this DPI.
  SIZE outer_size(int width, int height, UINT dpi) const;
  // The work area of the monitor the window is on, in physical pixels.
  RECT work_area() const;
  bool minimized_ = false;

  WindowSettings settings_;
  Events events_;
  WindowHandle hwnd_;
};

}  // namespace tarnwick
