// A stand-in WebView2 runtime for the tests: a WebView2Loader.dll of our own, placed beside
// Tarnwick.exe, that implements just enough of the environment, controller and web view to drive
// the shell's real handlers under Wine (which has no WebView2) and writes every call the shell
// makes to a log. FAKE_WEBVIEW2 picks what it does:
//   refuse      CreateCoreWebView2EnvironmentWithOptions returns E_ACCESSDENIED
//   fail-later  it accepts, then completes with E_FAIL
//   run         a working view; once the page has been navigated to, the steps of the file
//               FAKE_WEBVIEW2_SCRIPT run one by one (see run_step), and FAKE_WEBVIEW2_LOG gets
//               one line per call and event
// FAKE_WEBVIEW2_VERSION is the runtime version it reports (120.0.0.0 when unset), and the
// interfaces named in FAKE_WEBVIEW2_LACKS (ICoreWebView2_11, ICoreWebView2Settings3,
// ICoreWebView2Settings4) are refused, as an old runtime would.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "webview2_stubs.hpp"

namespace {

using Microsoft::WRL::ComPtr;

// Unset, empty and too long all come back as an empty string. GetEnvironmentVariableW returns 0
// for the first two; for a value that does not fit it returns the size needed, terminator
// included, which is 1024 or more. The longest value that gets through is 1023 characters.
std::wstring env(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

// UTF-16 to UTF-8 in two calls, the first only to measure. The length -1 makes the terminator
// count, so L"abc" gives n = 4 and pop_back trims the result to 3 characters. Null and empty input
// leave early, so n is not needed for them.
std::string narrow(const wchar_t* w) {
  if (!w || !*w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();
  return s;
}

// The length is passed explicitly, so no terminator is counted and nothing has to be trimmed,
// unlike in narrow. The early return is needed because MultiByteToWideChar treats a length of 0 as
// an error.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Strings returned through COM out parameters belong to the caller, who frees them with
// CoTaskMemFree, so they must come from CoTaskMemAlloc and not from new. With 2-byte wchar_t,
// L"abc" takes (3 + 1) * 2 = 8 bytes. Returns null when the allocation fails.
LPWSTR co_string(const std::wstring& text) {
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) CopyMemory(out, text.c_str(), bytes);
  return out;
}

// True when FAKE_WEBVIEW2_LACKS names the interface.
bool lacks(const wchar_t* name) {
  // Spaces around both the list and the name make only whole names match: "ICoreWebView2_1" is not
  // found in a list that holds "ICoreWebView2_11". Names in the variable must therefore be
  // separated by spaces.
  std::wstring list = L" " + env(L"FAKE_WEBVIEW2_LACKS") + L" ";
  return list.find(L" " + std::wstring(name) + L" ") != std::wstring::npos;
}

// Opens, appends and closes the file for each line, so what was logged is in the file even if the
// process is ended abruptly. Binary mode keeps "\n" from becoming "\r\n", since the tests compare
// whole lines. Without a path the line is dropped.
void log_line(const std::string& line) {
  std::wstring path = env(L"FAKE_WEBVIEW2_LOG");
  if (path.empty()) return;
  std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
  out << line << "\n";
}

// IUnknown for one object; `answers` lists the interfaces of its chain it hands out.
template <class Base>
class Com : public Base {
 public:
  // One pointer serves all the interfaces an object answers to, because those in Base's chain
  // extend one another in a single line. A class must therefore list in answers() only interfaces
  // that Base derives from.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    // COM requires the out pointer to be null on failure, so a caller that looks only at the
    // pointer sees none.
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is returned from the local copy because refs_ is gone once the object has deleted
  // itself.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Release deletes through a Com pointer; the virtual destructor makes the derived class's
  // strings and ComPtr members go too.
  virtual ~Com() = default;

 protected:
  // Tells which interface ids beyond IUnknown the object answers to. Refusing one here is how an
  // older runtime is imitated.
  virtual bool answers(REFIID riid) const = 0;

 private:
  // Starts at 1, the reference of whoever called new. make() takes that one over.
  std::atomic<ULONG> refs_{1};
};

// Hands out a reference through an out parameter of a base interface (ComPtr::CopyTo needs
// __uuidof, which the SDK's interfaces do not declare for mingw).
template <class T, class U>
HRESULT give(const ComPtr<T>& p, U** out) {
  // The caller receives a reference of its own and must release it. An empty ComPtr gives null and
  // still S_OK.
  if (!out) return E_POINTER;
  *out = p.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// Attach adopts the count of 1 that a new object starts with. Assigning the raw pointer instead
// would raise it to 2, and the object would never be deleted.
template <class T, class... A>
ComPtr<T> make(A&&... args) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<A>(args)...));
  return p;
}

// ---- the runtime's state: one view at a time, the script, work posted to the UI thread ------

class View;
class Controller;
class Environment;

// Shared by the callbacks, the view and the script steps without a lock, so it relies on being
// used from one thread: the one whose message loop runs tick.
struct Runtime {
  std::deque<std::function<void()>> posted;
  std::vector<std::string> steps;
  // Index of the step to run next. A hang step inserts its expansion at this position.
  size_t next_step = 0;
  bool started = false;
  // Counts the answers of the whole run and is not reset, not even when a new view is made, so
  // wait-answers takes a running total.
  int answers = 0;
  std::chrono::steady_clock::time_point wait_until{};
  std::function<bool()> waiting;  // the current step waits until this holds (or wait_until)
  HWND parent = nullptr;
  // The view made last. After a browser exit the shell creates another controller, and from then
  // on the steps drive that controller's view.
  ComPtr<View> view;
  // The page was reported unresponsive: scripts wait until it recovers or its process ends.
  bool hung = false;
  std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> pending_scripts;
  // Zero until the first post. The timer then keeps running, as it also paces the script.
  UINT_PTR timer = 0;
};
Runtime& rt() {
  static Runtime r;
  return r;
}

void run_step(const std::string& step);

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  Runtime& r = rt();
  // The queue is moved out before it is run. Work may post more work, which would invalidate the
  // loop's iterators; it goes to the fresh queue instead and runs on a later tick.
  auto work = std::move(r.posted);
  r.posted.clear();
  for (auto& w : work) w();
  // Before the first navigation succeeds there are only completions to deliver, such as those for
  // the environment and the controller.
  if (!r.started) return;
  if (r.waiting) {
    // Still waiting: neither the condition nor the deadline has been reached, and no step runs on
    // this tick. Posted work above was delivered all the same, so an awaited answer can arrive.
    if (!r.waiting() && std::chrono::steady_clock::now() < r.wait_until) return;
    // The deadline ended the wait. A sleep has a condition that never holds, so an ordinary sleep
    // also leaves a "timeout" line in the log.
    if (!r.waiting()) log_line("timeout");
    r.waiting = nullptr;
  }
  // The index moves on before the step runs. A hang step then inserts after itself, and a nested
  // tick starts with the following step instead of repeating this one.
  if (r.next_step < r.steps.size()) run_step(r.steps[r.next_step++]);
}

// Runs on the UI thread's message loop (a thread timer), as the engine's callbacks do.
void post(std::function<void()> work) {
  // Must be called on the thread that pumps messages: SetTimer without a window ties the timer to
  // the calling thread. The 20 ms interval also sets the pace of the script, as tick starts at
  // most one step each time.
  Runtime& r = rt();
  r.posted.push_back(std::move(work));
  if (!r.timer) r.timer = SetTimer(nullptr, 0, 20, &tick);
}

// Navigate calls this on each navigation that is allowed, but only the first one loads the steps.
// A view made after a browser exit thus carries on with the script where it stood instead of
// starting it over.
void start_script() {
  Runtime& r = rt();
  if (r.started) return;
  r.started = true;
  std::ifstream in(std::filesystem::path(env(L"FAKE_WEBVIEW2_SCRIPT")), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // The file is read in binary mode, so a CRLF ending leaves a "\r" that would otherwise become
    // part of the step. Blank lines are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) r.steps.push_back(line);
  }
}

// ---- event arguments ------------------------------------------------------------------------

class Request final : public Com<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequest);
  }
  std::wstring uri_;
};

class Response final : public Com<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* body, int status, std::wstring headers)
      : body(body), status(status), headers(std::move(headers)) {}
  ComPtr<IStream> body;
  int status;
  std::wstring headers;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceResponse);
  }
};

class ResourceArgs final : public Com<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give(request_, request);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // The cast holds only for responses made by Environment::CreateWebResourceResponse in this
    // DLL, whose concrete type is Response. Assigning to the ComPtr adds a reference, so request()
    // can read the body after the handler has let go of it.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  // Null until a handler supplies a response; request() logs that case as "unanswered".
  ComPtr<Response> response_;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequestedEventArgs);
  }
  ComPtr<Request> request_;
};

class NavigationArgs final : public Com<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  // Not cancelled unless a handler says so. With several handlers the last value set counts.
  BOOL cancel_ = FALSE;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs);
  }
  std::wstring uri_;
};

class NewWindowArgs final : public Com<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  BOOL handled_ = FALSE;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs);
  }
  std::wstring uri_;
};

class PermissionArgs final : public Com<StubICoreWebView2PermissionRequestedEventArgs> {
 public:
  // The request comes from the page's own address, so a denial seen in the log cannot be explained
  // by a foreign origin.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(L"https://app.tarnwick.example/index.html");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = COREWEBVIEW2_PERMISSION_KIND_CAMERA;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  // Stays at the default, logged as 0, when no handler decides. A denial is logged as 2, so the
  // two can be told apart.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs);
  }
};

class MessageArgs final : public Com<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The source is given separately from the text, so a script can send the same call under any
  // origin and see whether it is answered.
  MessageArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_string(text_);
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2WebMessageReceivedEventArgs);
  }
  std::wstring source_, text_;
};

class ProcessFailedArgs final : public Com<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs);
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NavigationCompletedArgs final : public Com<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs);
  }
};

class MenuItem final : public Com<StubICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring name) : name(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    *value = co_string(name);
    return S_OK;
  }
  // An empty name stands for a separator; the context-menu step builds its separators that way.
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override {
    *value = name.empty() ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                          : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return S_OK;
  }
  std::wstring name;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2ContextMenuItem);
  }
};

class MenuItems final : public Com<StubICoreWebView2ContextMenuItemCollection> {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    *value = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ContextMenuItem** value) override {
    if (index >= items.size()) return E_INVALIDARG;
    return give(items[index], value);
  }
  // Later items move down by one. After removing index 2 the former item 3 is at index 2, so a
  // caller that walks upwards must not advance after a removal.
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
  std::vector<ComPtr<MenuItem>> items;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2ContextMenuItemCollection);
  }
};

class MenuArgs final : public Com<StubICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  MenuArgs() : items(make<MenuItems>()) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
    return give(items, value);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  // Handlers edit this very collection, not a copy, which is why the step can read the outcome
  // from it once they have run.
  ComPtr<MenuItems> items;
  BOOL handled = FALSE;

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2ContextMenuRequestedEventArgs);
  }
};

// ---- settings, view, controller, environment -------------------------------------------------

class Settings final : public Com<StubICoreWebView2Settings4> {
 public:
// Defines a setter that only logs. #name turns the setting into text, so
// put_AreDevToolsEnabled(FALSE) writes "setting AreDevToolsEnabled 0", the form the tests look
// for. Any non-zero value is logged as 1.
#define TARNWICK_LOGGED_SETTING(name)                                  \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {          \
    log_line(std::string("setting " #name " ") + (value ? "1" : "0")); \
    return S_OK;                                                       \
  }
  TARNWICK_LOGGED_SETTING(AreDevToolsEnabled)
  TARNWICK_LOGGED_SETTING(AreDefaultContextMenusEnabled)
  TARNWICK_LOGGED_SETTING(IsStatusBarEnabled)
  TARNWICK_LOGGED_SETTING(AreHostObjectsAllowed)
  TARNWICK_LOGGED_SETTING(IsWebMessageEnabled)
  TARNWICK_LOGGED_SETTING(AreBrowserAcceleratorKeysEnabled)
  TARNWICK_LOGGED_SETTING(IsPasswordAutosaveEnabled)
  TARNWICK_LOGGED_SETTING(IsGeneralAutofillEnabled)
#undef TARNWICK_LOGGED_SETTING

 private:
  bool answers(REFIID riid) const override {
    // The two newer interfaces are refused independently: naming only ICoreWebView2Settings3 as
    // lacking still leaves ICoreWebView2Settings4 answered.
    if (IsEqualIID(riid, IID_ICoreWebView2Settings3)) return !lacks(L"ICoreWebView2Settings3");
    if (IsEqualIID(riid, IID_ICoreWebView2Settings4)) return !lacks(L"ICoreWebView2Settings4");
    return IsEqualIID(riid, IID_ICoreWebView2Settings) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings2);
  }
};

// The handlers registered for one event, each kept alive by a reference. Registering calls
// nothing; the script steps and fire_navigation invoke the list.
template <class H>
struct Handlers {
  std::vector<ComPtr<H>> list;
  HRESULT add(H* handler, EventRegistrationToken* token) {
    list.push_back(handler);
    // The token is the position counted from 1. Nothing takes handlers out of the list, so tokens
    // stay distinct.
    if (token) token->value = static_cast<INT64>(list.size());
    return S_OK;
  }
};

class Environment;

// Records what the shell registers and logs what it calls. It starts no page activity of its own:
// resource requests, messages and failures come from run_step, which walks the public handler
// lists below.
class View final : public Com<StubICoreWebView2_11> {
 public:
  explicit View(Environment* environment) : environment_(environment) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    return give(settings_, settings);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    // The filter is logged but not applied. request() calls the resource handlers for any address
    // it is given.
    log_line("filter " + narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resource.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return frame_navigation.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permission.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return navigation_completed.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* t) override {
    return context_menu.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    log_line("document script " + std::to_string(wcslen(script)) + " characters");
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(h);
    // Completion is posted instead of called here, so the shell gets it after this method has
    // returned, as with the real engine. The captured ComPtr keeps the handler alive until then.
    post([done] { done->Invoke(S_OK, L"1"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    log_line("Navigate " + narrow(uri));
    // A cancelled navigation still returns S_OK, but writes no "navigated" line and does not start
    // the script.
    if (fire_navigation(uri)) return S_OK;
    log_line("navigated " + narrow(uri));
    // This only loads the steps; tick runs them later, after Navigate has returned.
    // NavigationCompleted is not fired here but by the page step, so a script that fails the
    // engine before that step tests a failure before the page was shown.
    start_script();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log_line("Reload");
    // The scripts still waiting belonged to the page being replaced, so they complete with an
    // error and the hang is over. No files are requested again and no navigation event is fired.
    end_scripts(E_ABORT);
    return S_OK;
  }
  // Runs at once unless the page is hung; then when it recovers.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    log_line("ExecuteScript " + narrow(script));
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(h);
    // While hung, the completion is held back, which lets the shell notice whether the page
    // responds. end_scripts delivers it later.
    if (rt().hung) {
      rt().pending_scripts.push_back(done);
    } else {
      post([done] { done->Invoke(S_OK, L"0"); });
    }
    return S_OK;
  }
  // The page recovered (S_OK) or its process ended: the waiting scripts complete.
  static void end_scripts(HRESULT result) {
    // The flag is lowered and the list emptied before a completion can run, because post only
    // queues them. A script started from such a completion is then served normally instead of
    // being held again.
    rt().hung = false;
    auto waiting = std::move(rt().pending_scripts);
    rt().pending_scripts.clear();
    for (auto& done : waiting) post([done, result] { done->Invoke(result, L"0"); });
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log_line("answer " + narrow(json));
    // wait-answers watches this count, so only answers that reach the view end its wait.
    ++rt().answers;
    return S_OK;
  }

  // Fires NavigationStarting; true when a handler cancelled it.
  bool fire_navigation(const std::wstring& uri) {
    // Handlers run synchronously, so their verdict can be read from args as soon as the loop ends.
    auto args = make<NavigationArgs>(uri);
    for (auto& h : navigation.list) h->Invoke(this, args.Get());
    return args->cancel_ != FALSE;
  }

  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation, frame_navigation;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;

 private:
  bool answers(REFIID riid) const override {
    static const IID* const kChain[] = {
        &IID_ICoreWebView2,   &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
        &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
        &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11};
    // Tested before the loop because the chain below contains the same id and would accept it even
    // when it is to be lacking.
    if (IsEqualIID(riid, IID_ICoreWebView2_11)) return !lacks(L"ICoreWebView2_11");
    for (const IID* iid : kChain)
      if (IsEqualIID(riid, *iid)) return true;
    return false;
  }
  Environment* environment_;
  ComPtr<Settings> settings_ = make<Settings>();
};

class Controller final : public Com<StubICoreWebView2Controller> {
 public:
  explicit Controller(ComPtr<View> view) : view_(std::move(view)) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    return give(view_, view);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    // Only the size is logged, not the position: a rectangle from (10, 20) to (810, 620) gives
    // "800x600".
    log_line("put_Bounds " + std::to_string(bounds.right - bounds.left) + "x" +
             std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    log_line(std::string("put_IsVisible ") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log_line("MoveFocus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    log_line("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Nothing is torn down. rt().view still holds the view, so later steps reach its handlers
    // until another controller takes its place.
    log_line("Close");
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Controller); }
  ComPtr<View> view_;
};

class Environment final : public Com<StubICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    log_line("CreateCoreWebView2Controller");
    // The window steps (minimize, restore, move, close) act on this handle.
    rt().parent = parent;
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(h);
    // A reference to itself keeps the environment alive until the posted work runs, even if the
    // shell releases its own before that.
    ComPtr<Environment> self(this);
    post([done, self] {
      auto view = make<View>(self.Get());
      // Stored before the handler is invoked, so the view is in place for the steps if the shell
      // navigates from within the callback.
      rt().view = view;
      auto controller = make<Controller>(view);
      // The local reference ends with this callback; the controller lives on only if the shell
      // took one of its own.
      done->Invoke(S_OK, controller.Get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    (void)reason;
    // Null headers become an empty string. The new response has count 1, give raises it to 2, and
    // leaving the method drops it to 1, the caller's.
    auto r = make<Response>(content, status, headers ? headers : L"");
    return give(r, response);
  }

 private:
  bool answers(REFIID riid) const override {
    return IsEqualIID(riid, IID_ICoreWebView2Environment);
  }
};

// ---- the script ---------------------------------------------------------------------------

std::string header_value(const std::wstring& headers, const std::string& name) {
  // Finds the first line that starts with the name and ": ", matching case exactly. From
  // "Content-Type: text/css; charset=utf-8" it returns "text/css; charset=utf-8". A header that is
  // absent gives "-", so the log line keeps its shape.
  std::string all = narrow(headers.c_str());
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return "-";
}

// Asks the shell for one address; logs "resource URI STATUS TYPE | CSP" and gives the body.
std::string request(const std::string& uri) {
  View* view = rt().view.Get();
  auto args = make<ResourceArgs>(widen(uri));
  for (auto& h : view->resource.list) h->Invoke(view, args.Get());
  if (!args->response_) {
    log_line("resource " + uri + " unanswered");
    return {};
  }
  std::string body;
  char buffer[4096];
  ULONG got = 0;
  if (args->response_->body) {
    // At the end of the stream Read may still report success, so a count of 0 is what ends the
    // loop. A body of 10000 bytes arrives as 4096, 4096 and 1808, then 0.
    while (SUCCEEDED(args->response_->body->Read(buffer, sizeof buffer, &got)) && got > 0) {
      body.append(buffer, got);
    }
  }
  log_line("resource " + uri + " " + std::to_string(args->response_->status) + " " +
           header_value(args->response_->headers, "Content-Type") + " | " +
           header_value(args->response_->headers, "Content-Security-Policy"));
  return body;
}

// The page and every file it names in src= or href= attributes.
void request_page() {
  const std::string origin = "https://app.tarnwick.example";
  std::string html = request(origin + "/index.html");
  // A plain text search, one pass for each attribute, so the files named by src are logged before
  // those named by href. index.html itself is logged first.
  for (const char* attribute : {"src=\"", "href=\""}) {
    size_t at = 0;
    while ((at = html.find(attribute, at)) != std::string::npos) {
      at += strlen(attribute);
      std::string target = html.substr(at, html.find('"', at) - at);
      // Only the dot goes: "./assets/app.js" becomes "/assets/app.js", which can be appended to
      // the origin. Targets that do not start with "/" after this, such as full addresses or data
      // URIs, are not requested.
      if (target.rfind("./", 0) == 0) target.erase(0, 1);
      if (target.rfind("/", 0) == 0) request(origin + target);
    }
  }
}

void run_step(const std::string& step) {
  Runtime& r = rt();
  // Logged before the step acts, so whatever the shell does in response follows this marker. The
  // tests cut the log at these "> " lines.
  log_line("> " + step);
  // "fail 2" splits into "fail" and "2"; a step without a space is all word, and rest is empty.
  std::string word = step.substr(0, step.find(' '));
  std::string rest = step.size() > word.size() ? step.substr(word.size() + 1) : "";
  View* view = r.view.Get();
  if (word == "page") {
    // The page and its files load, and the navigation completes.
    request_page();
    auto args = make<NavigationCompletedArgs>();
    for (auto& h : view->navigation_completed.list) h->Invoke(view, args.Get());
  } else if (word == "hang") {
    // hang N MS recover|exit: N unresponsive reports MS apart, then the page recovers or its
    // process ends.
    std::istringstream in(rest);
    int reports = 0, interval = 0;
    std::string end;
    in >> reports >> interval >> end;
    // "hang 3 1000 recover" becomes fail 2, sleep 1000, fail 2, sleep 1000, fail 2, recover. There
    // is no sleep after the last report, so the ending follows at once.
    std::vector<std::string> expanded;
    for (int i = 0; i < reports; ++i) {
      if (i) expanded.push_back("sleep " + std::to_string(interval));
      expanded.push_back("fail 2");
    }
    expanded.push_back(end == "exit" ? "fail 1" : "recover");
    // Inserted right after the current step, ahead of the rest of the script. The insertion can
    // move the storage that `step` refers to, so `step` must not be read after this line; word and
    // rest are copies.
    r.steps.insert(r.steps.begin() + static_cast<std::ptrdiff_t>(r.next_step), expanded.begin(),
                   expanded.end());
  } else if (word == "recover") {
    View::end_scripts(S_OK);
  } else if (word == "resource") {
    request(rest);
  } else if (word == "message") {
    // message SOURCE TEXT
    std::string source = rest.substr(0, rest.find(' '));
    // Split at the first space only, so the JSON may contain spaces. A message step must have both
    // parts: without a space the start lies past the end and substr throws.
    std::string text = rest.substr(source.size() + 1);
    auto args = make<MessageArgs>(widen(source), widen(text));
    for (auto& h : view->message.list) h->Invoke(view, args.Get());
  } else if (word == "wait-answers") {
    int want = std::stoi(rest);
    // The number is a total since the start, not a count from here: with one answer already given,
    // "wait-answers 2" waits for one more. After 20 seconds the script goes on regardless.
    r.waiting = [want] { return rt().answers >= want; };
    r.wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  } else if (word == "sleep") {
    // A condition that never holds leaves the deadline alone to end the wait, while tick keeps
    // delivering posted work.
    r.waiting = [] { return false; };
    r.wait_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(rest));
  } else if (word == "navigate") {
    // Only asks the handlers for their verdict. Unlike Navigate, it goes nowhere when allowed.
    bool cancelled = view->fire_navigation(widen(rest));
    log_line("navigation " + rest + (cancelled ? " cancelled" : " allowed"));
  } else if (word == "new-window") {
    auto args = make<NewWindowArgs>(widen(rest));
    for (auto& h : view->new_window.list) h->Invoke(view, args.Get());
    log_line(std::string("new-window ") + (args->handled_ ? "handled" : "not handled"));
  } else if (word == "permission") {
    auto args = make<PermissionArgs>();
    for (auto& h : view->permission.list) h->Invoke(view, args.Get());
    log_line("permission state " + std::to_string(static_cast<int>(args->state_)));
  } else if (word == "context-menu") {
    auto args = make<MenuArgs>();
    // A mix of page commands, editing commands and two separators, so the log shows what the
    // shell's handler took out.
    for (const wchar_t* name : {L"back", L"reload", L"", L"cut", L"copy", L"paste", L"selectAll",
                                L"", L"inspectElement"}) {
      args->items->items.push_back(make<MenuItem>(name));
    }
    for (auto& h : view->context_menu.list) h->Invoke(view, args.Get());
    std::string names;
    // Each remaining item adds a space and its name, so a separator left behind shows up as an
    // extra space. The line "context-menu cut copy paste selectAll" appears only if both
    // separators were removed too.
    for (auto& item : args->items->items) names += " " + narrow(item->name.c_str());
    log_line("context-menu" + names + (args->handled ? " (handled)" : ""));
  } else if (word == "fail") {
    auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(rest));
    // Unresponsive: the page stays hung until `recover`; a process that ended is not hung.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      r.hung = true;
    } else {
      // The hang is ended before the handlers hear of the failure, so a script they run is not
      // held back. The aborted completions are only queued here and arrive on a later tick.
      View::end_scripts(E_ABORT);
    }
    auto args = make<ProcessFailedArgs>(kind);
    for (auto& h : view->process_failed.list) h->Invoke(view, args.Get());
  } else if (word == "minimize") {
    ShowWindow(r.parent, SW_MINIMIZE);
  } else if (word == "restore") {
    ShowWindow(r.parent, SW_RESTORE);
    // Restoring alone need not make the window the foreground one, so that is asked for
    // separately.
    SetForegroundWindow(r.parent);
  } else if (word == "move") {
    RECT w{};
    GetWindowRect(r.parent, &w);
    // Moves the window 40 right and 30 down, say from (100, 100) to (140, 130). The flags make the
    // zero size and the null insert-after window be ignored.
    SetWindowPos(r.parent, nullptr, w.left + 40, w.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  } else if (word == "close") {
    // Posted, not sent, so the step and its timer callback return before the shell begins to
    // close.
    PostMessageW(r.parent, WM_CLOSE, 0, 0);
  } else {
    log_line("unknown step");
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  std::wstring reported = env(L"FAKE_WEBVIEW2_VERSION");
  *version = co_string(reported.empty() ? L"120.0.0.0" : reported);
  // The caller owns the string and frees it with CoTaskMemFree. A null here means the allocation
  // failed.
  return *version ? S_OK : E_OUTOFMEMORY;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring mode = env(L"FAKE_WEBVIEW2");
  if (mode == L"fail-later") {
    // The handler is called before this function returns and gets no environment, so the shell
    // must cope with a failure that arrives inside its own call.
    handler->Invoke(E_FAIL, nullptr);
    return S_OK;
  }
  // Any other mode is refused, an unset variable included, and nothing is logged.
  if (mode != L"run") return E_ACCESSDENIED;
  log_line("CreateCoreWebView2EnvironmentWithOptions");
  LPWSTR target = nullptr;
  // The options may be null. The version string returned belongs to this side, hence the
  // CoTaskMemFree below.
  if (options && SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target))) {
    log_line("target version " + narrow(target));
    CoTaskMemFree(target);
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  // The first post of a run, which also sets the timer that later drives the script. After the
  // callback the environment lives on only through references that others hold.
  post([done] {
    auto environment = make<Environment>();
    done->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}
