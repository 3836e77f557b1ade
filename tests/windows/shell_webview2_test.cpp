// Tarnwick.exe's WebView2 shell driven through the stand-in runtime (standin/webview2_loader.cpp):
// the page served from the asset table, calls answered only for the page's origin, the lock-down,
// window events passed to the view, engine failures and closing while calls run. Each case runs
// the real program with a script of steps and reads back the log of what the shell called.
#include <winsock2.h>
// after winsock2.h
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wintest::box_text;
using wintest::find_box;
using wintest::program_folder;
using wintest::read_all;
using wintest::ScopedEnv;
using wintest::TempDir;
using wintest::write_all;

// The tests build both their steps and the log lines they expect from this address.
constexpr const char* kPage = "https://app.tarnwick.example/index.html";

// Builds one script step: the word message, the sender's address and the JSON of the call. The
// command and args go in unescaped, so args must already be valid JSON on a single line.
std::string page_call(int id, const std::string& cmd, const std::string& args = "{}") {
  return std::string("message ") + kPage + " {\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd +
         "\",\"args\":" + args + "}";
}

// A login that the relay holds for a while: the call stays in flight that long.
std::string slow_login(int id) {
  // Nothing in the call itself is slow. The test has to point TARNWICK_SERVICE_ROOT at a
  // HoldingRelay before it starts the program.
  return page_call(
      id, "login",
      R"({"email":"user@tarnwick.example","password":"pw","rememberCredentials":false})");
}

// A relay that accepts one connection, holds it for `hold`, then closes it unanswered.
class HoldingRelay {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. Listening
  // starts before the thread does, so a connection made early waits in the queue.
  explicit HoldingRelay(std::chrono::milliseconds hold) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, hold] {
      SOCKET c = accept(listener_, nullptr, nullptr);
      // Reached when the destructor closes the listener before anyone has connected; closed() then
      // stays false.
      if (c == INVALID_SOCKET) return;
      std::this_thread::sleep_for(hold);
      closesocket(c);
      // The time is written before the atomic flag is set, so a reader that has seen closed()
      // return true can read it without a race.
      closed_at_ = std::chrono::steady_clock::now();
      closed_ = true;
    });
  }
  // Closing the listener first releases an accept that is still waiting; joining first could block
  // for good. With a connection in hand, the join waits for the rest of the hold.
  ~HoldingRelay() {
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }
  std::wstring root() const { return L"http://127.0.0.1:" + std::to_wstring(port_); }
  bool closed() const { return closed_; }
  // Meaningful only once closed() has returned true.
  std::chrono::steady_clock::time_point closed_at() const { return closed_at_; }

 private:
  SOCKET listener_;
  int port_ = 0;
  // Started in the constructor's body, when every member is already initialised, so the members
  // declared after it are ready for the thread.
  std::thread thread_;
  std::atomic<bool> closed_{false};
  std::chrono::steady_clock::time_point closed_at_{};
};

struct ProgramRun {
  DWORD exit_code = 0;
  std::vector<std::string> log;
  std::wstring box;  // the text of a message box the program showed, if any
  // The questions the program asked (task dialogs), each as its text and then its buttons.
  std::vector<std::wstring> questions;
  // On the same clock as HoldingRelay::closed_at(), so that the two can be compared.
  std::chrono::steady_clock::time_point ended;
};

// The texts of a dialog's child windows of one class, in order, joined by " | ".
std::wstring child_texts(HWND dialog, const wchar_t* window_class) {
  struct Collect {
    const wchar_t* cls;
    std::wstring out;
  } collect{window_class, {}};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        auto* c = reinterpret_cast<Collect*>(param);
        wchar_t cls[32] = {}, text[512] = {};
        GetClassNameW(child, cls, 32);
        GetWindowTextW(child, text, 512);
        if (_wcsicmp(cls, c->cls) == 0 && text[0] && IsWindowVisible(child)) {
          if (!c->out.empty()) c->out += L" | ";
          c->out += text;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&collect));
  return collect.out;
}

// Presses the dialog's button labelled `label`, as a click would; false when it has none.
bool press(HWND dialog, const std::wstring& label) {
  struct Find {
    const std::wstring* label;
    HWND found;
  } find{&label, nullptr};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<Find*>(param);
        wchar_t text[128] = {};
        GetWindowTextW(child, text, 128);
        if (*f->label == text) {
          f->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  if (!find.found) return false;
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(find.found), BN_CLICKED),
               reinterpret_cast<LPARAM>(find.found));
  return true;
}

// A copy of Tarnwick.exe beside the stand-in runtime, in a folder of its own.
class Installed {
 public:
  Installed() {
    fs::copy_file(program_folder() / L"../../Tarnwick.exe", dir_.path() / L"Tarnwick.exe");
    fs::copy_file(program_folder() / L"fake-loader/WebView2Loader.dll",
                  dir_.path() / L"WebView2Loader.dll");
  }
  fs::path path() const { return dir_.path(); }

  // Starts the program with these steps; its log goes to log_name.
  PROCESS_INFORMATION start(const std::vector<std::string>& steps, const std::wstring& log_name) {
    // The script holds one step per line, so a step must not contain a line break.
    std::string script;
    for (const auto& s : steps) script += s + "\n";
    // The script is named after the log, so two programs started from one folder, as in the
    // second-start test, do not overwrite each other's files.
    write_all(dir_.path() / (log_name + L".script"), script);
    // These variables matter only until CreateProcessW has given the child its copy. Whatever the
    // test itself has set, such as TARNWICK_SERVICE_ROOT, is inherited along with them.
    ScopedEnv env;
    env.set(L"FAKE_WEBVIEW2", L"run");
    env.set(L"FAKE_WEBVIEW2_LOG", (dir_.path() / log_name).wstring());
    env.set(L"FAKE_WEBVIEW2_SCRIPT", (dir_.path() / (log_name + L".script")).wstring());
    fs::path exe = dir_.path() / L"Tarnwick.exe";
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir_.path().c_str(), &si, &pi)) {
      ADD_FAILURE() << "CreateProcessW " << GetLastError();
    }
    CloseHandle(pi.hThread);
    // The caller now owns the process handle and has to close it; finish() does so.
    return pi;
  }

  std::vector<std::string> log(const std::wstring& log_name) const {
    std::vector<std::string> lines;
    fs::path file = dir_.path() / log_name;
    // A program that never wrote a log gives an empty list and not an error. The second-start test
    // relies on this.
    if (!fs::exists(file)) return lines;
    std::istringstream in(read_all(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
};

// Waits for the program to end, pressing OK on a message box it shows and, on each question it
// asks, the button named next in `answers`; ends it after 60 s.
ProgramRun finish(Installed& installed, PROCESS_INFORMATION pi, const std::wstring& log_name,
                  const std::vector<std::wstring>& answers = {}) {
  ProgramRun run;
  auto until = std::chrono::steady_clock::now() + 60s;
  HWND answered = nullptr;
  while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > until) {
      TerminateProcess(pi.hProcess, 99);
      ADD_FAILURE() << "the program did not end";
    }
    HWND box = find_box(pi.dwProcessId);
    if (!box || box == answered || !IsWindowVisible(box)) continue;
    // A message box has its text in the static control 0xFFFF; a task dialog has buttons of ours.
    if (GetDlgItem(box, 0xFFFF)) {
      if (run.box.empty()) run.box = box_text(box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      answered = box;
      continue;
    }
    std::wstring buttons = child_texts(box, L"Button");
    if (buttons.empty()) continue;  // still being made
    run.questions.push_back(child_texts(box, L"Static") + L" || " + buttons);
    size_t n = run.questions.size();
    if (n <= answers.size() && !press(box, answers[n - 1])) {
      ADD_FAILURE() << "no button " << wintest::narrow(answers[n - 1]);
    }
    answered = box;
  }
  run.ended = std::chrono::steady_clock::now();
  GetExitCodeProcess(pi.hProcess, &run.exit_code);
  CloseHandle(pi.hProcess);
  run.log = installed.log(log_name);
  return run;
}

ProgramRun run_steps(const std::vector<std::string>& steps,
                     const std::vector<std::wstring>& answers = {}) {
  Installed installed;
  return finish(installed, installed.start(steps, L"log"), L"log", answers);
}

// The log lines that the step `marker` produced (up to the next step).
std::vector<std::string> after_step(const std::vector<std::string>& log, const std::string& step,
                                    int occurrence = 1) {
  // For a log of "> fail 0", "Close", "> sleep 500", asking for "fail 0" returns just "Close".
  std::vector<std::string> out;
  bool in = false;
  for (const auto& line : log) {
    // A line that starts with "> " announces a step and opens or closes the slice. The countdown
    // moves only on a matching step, so occurrence 2 skips the first match, and later matches
    // never hit zero again.
    if (line.rfind("> ", 0) == 0) {
      in = line == "> " + step && --occurrence == 0;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

// rfind with position 0 can match only at the start of the line. Callers end the prefix with a
// space where a longer word must not match.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Compares whole lines, so "put_IsVisible 0" does not match a line with anything after it.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(WebView2Shell, ServesEveryFileOfThePageWithItsTypeAndThePolicy) {
  ProgramRun run = run_steps({"page", "resource https://app.tarnwick.example/missing.js", "close"});
  EXPECT_EQ(run.exit_code, 0u) << joined(run.log);
  // Only lines from the page step count here, which keeps the deliberate request for a missing
  // file out of the list.
  auto served = with_prefix(after_step(run.log, "page"), "resource ");
  ASSERT_GE(served.size(), 3u) << "index.html, its script and its style sheet\n" << joined(run.log);
  EXPECT_EQ(served[0], std::string("resource ") + kPage +
                           " 200 text/html; charset=utf-8 | default-src 'self'");
  // A file whose extension is not listed is still checked for status 200 and the policy, but not
  // for its type.
  const std::map<std::string, std::string> types = {{".js", "text/javascript; charset=utf-8"},
                                                    {".css", "text/css; charset=utf-8"},
                                                    {".svg", "image/svg+xml; charset=utf-8"},
                                                    {".png", "image/png"},
                                                    {".ico", "image/x-icon"}};
  for (const auto& line : served) {
    std::istringstream in(line);
    std::string word, uri, status;
    in >> word >> uri >> status;
    EXPECT_EQ(status, "200") << line;
    EXPECT_NE(line.find(" | default-src 'self'"), std::string::npos) << line;
    std::string ext = uri.substr(uri.rfind('.'));
    if (types.count(ext)) {
      // The space before and the bar after the type make it match in full, charset included.
      EXPECT_NE(line.find(" " + types.at(ext) + " |"), std::string::npos) << line;
    }
  }
  auto missing = with_prefix(
      after_step(run.log, "resource https://app.tarnwick.example/missing.js"), "resource ");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].rfind("resource https://app.tarnwick.example/missing.js 404 ", 0), 0u)
      << missing[0];
  // The engine keeps no form data of its own: the page's remember box is the one place.
  EXPECT_TRUE(contains(run.log, "setting IsPasswordAutosaveEnabled 0")) << joined(run.log);
  EXPECT_TRUE(contains(run.log, "setting IsGeneralAutofillEnabled 0"));
}

TEST(WebView2Shell, AnswersCallsFromThePageOriginOnly) {
  // The first sender is a foreign host. The second has the page's host only as the beginning of
  // its own name, which a plain prefix comparison would let through. Neither may be answered, so
  // the script waits for two answers, and the sleep leaves time for a stray third to show up.
  ProgramRun run = run_steps({
      "message https://evil.example/ {\"id\":1,\"cmd\":\"get_saved_credentials\",\"args\":{}}",
      "message https://app.tarnwick.example.evil.example/ "
      "{\"id\":2,\"cmd\":\"get_saved_credentials\",\"args\":{}}",
      page_call(3, "get_saved_credentials"),
      page_call(4, "no_such_command"),
      "wait-answers 2",
      "sleep 300",
      "close",
  });
  auto answers = with_prefix(run.log, "answer ");
  ASSERT_EQ(answers.size(), 2u) << joined(run.log);
  EXPECT_EQ(answers[0], R"(answer {"id":3,"ok":true,"value":null})");
  // An unknown command gets a failed answer, so the page is not left waiting. Only the start is
  // compared, which leaves the wording of the error free.
  EXPECT_EQ(answers[1].rfind(R"(answer {"id":4,"ok":false,"error":)", 0), 0u) << answers[1];
}

TEST(WebView2Shell, KeepsTheViewOnThePage) {
  // The second address again has the page's host merely as a prefix. The page's own address is
  // there to show that the guard does not cancel everything.
  ProgramRun run = run_steps({
      "navigate https://evil.example/",
      "navigate https://app.tarnwick.example.evil.example/",
      std::string("navigate ") + kPage,
      "new-window https://evil.example/",
      "permission",
      "close",
  });
  EXPECT_TRUE(contains(run.log, "navigation https://evil.example/ cancelled")) << joined(run.log);
  EXPECT_TRUE(contains(run.log, "navigation https://app.tarnwick.example.evil.example/ cancelled"));
  EXPECT_TRUE(contains(run.log, std::string("navigation ") + kPage + " allowed"));
  // A request marked as handled tells WebView2 not to open a popup window of its own.
  EXPECT_TRUE(contains(run.log, "new-window handled"));
  EXPECT_TRUE(contains(run.log, "permission state 2"));  // COREWEBVIEW2_PERMISSION_STATE_DENY
}

TEST(WebView2Shell, PassesWindowEventsToTheView) {
  // The pauses let the window messages of one step be processed before the next begins, so their
  // effects are logged under the right step.
  ProgramRun run = run_steps({"minimize", "sleep 200", "restore", "sleep 200", "move", "close"});
  EXPECT_TRUE(contains(after_step(run.log, "minimize"), "put_IsVisible 0")) << joined(run.log);
  auto restored = after_step(run.log, "restore");
  EXPECT_TRUE(contains(restored, "put_IsVisible 1")) << joined(run.log);
  // The keyboard goes back into the page: COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
  EXPECT_TRUE(contains(restored, "MoveFocus 0")) << joined(run.log);
  EXPECT_TRUE(contains(after_step(run.log, "move"), "NotifyParentWindowPositionChanged"));
}

TEST(WebView2Shell, ReleaseBuildsKeepOnlyTheEditCommandsInTheContextMenu) {
  ScopedEnv env;
  // Set explicitly, so that a value in the environment of whoever runs the tests cannot decide the
  // result.
  env.set(L"TARNWICK_DEV_TOOLS", L"0");
  ProgramRun run = run_steps({"context-menu", "close"});
  EXPECT_TRUE(contains(run.log, "context-menu cut copy paste selectAll")) << joined(run.log);
  EXPECT_TRUE(contains(run.log, "setting AreDevToolsEnabled 0"));
  // The menu stays enabled because it is cut down to the four edit commands instead of being
  // switched off.
  EXPECT_TRUE(contains(run.log, "setting AreDefaultContextMenusEnabled 1"));
  // With these keys off, browser shortcuts such as F5 for reload do nothing.
  EXPECT_TRUE(contains(run.log, "setting AreBrowserAcceleratorKeysEnabled 0"));
}

TEST(WebView2Shell, ARendererFailureReloadsAndFinishesTheCallsInFlight) {
  HoldingRelay relay(1500ms);
  ScopedEnv env;
  env.set(L"TARNWICK_SERVICE_ROOT", relay.root());
  ProgramRun run = run_steps({
      "page",
      slow_login(7),
      "sleep 200",
      "fail 1",  // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
      "wait-answers 1",
      "sleep 2500",  // the login ends meanwhile: its answer belongs to the page before the reload
      page_call(8, "get_saved_credentials"),
      "wait-answers 2",
      "sleep 300",
      "close",
  });
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_TRUE(contains(after_step(run.log, "fail 1"), "Reload")) << joined(run.log);
  EXPECT_TRUE(run.questions.empty()) << "a first crash is not asked about";
  auto answers = with_prefix(run.log, "answer ");
  ASSERT_EQ(answers.size(), 2u) << joined(run.log);
  EXPECT_EQ(answers[0],
            R"(answer {"id":7,"ok":false,"error":"页面已重新加载，请重试。","code":"general"})");
  EXPECT_EQ(answers[1], R"(answer {"id":8,"ok":true,"value":null})");
}

const std::wstring kHangQuestion =
    L"页面没有响应。要等待它恢复，还是重新加载？（重新加载会丢失未保存的输入） || 等待 | 重新加载";
const std::wstring kCrashQuestion =
    L"页面接连出错。要重新加载，还是退出 Tarnwick？ || 重新加载 | 退出";

TEST(WebView2Shell, AHungPageIsAskedAboutOncePerHang) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::wstring> answers;  // pressed on the questions in turn; none: left open
    size_t questions;
    bool reloaded;  // the login in flight was answered for a reload
  };
  const Case cases[] = {
      // Reported again while the user waits: no second question, the page and its call stay.
      {"wait", {"fail 2", "sleep 5000", "fail 2", "sleep 300"}, {L"等待"}, 1, false},
      {"reload", {"fail 2", "wait-answers 1", "sleep 300"}, {L"重新加载"}, 1, true},
      // The page recovers while the question is open: it goes away unanswered; a later hang is
      // a new one and asked about again.
      {"recovers",
       {"hang 3 1000 recover", "sleep 500", "hang 2 1000 recover", "sleep 500"},
       {},
       2,
       false},
      // The page's process ends during the question: it goes away and the page is reloaded.
      {"exits", {"hang 2 1000 exit", "wait-answers 1", "sleep 300"}, {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The login stays in flight through every case's steps.
    HoldingRelay relay(8s);
    ScopedEnv env;
    env.set(L"TARNWICK_SERVICE_ROOT", relay.root());
    std::vector<std::string> steps = {"page", slow_login(7), "sleep 200"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back("close");
    ProgramRun run = run_steps(steps, c.answers);
    EXPECT_EQ(run.exit_code, 0u) << joined(run.log);
    EXPECT_EQ(run.box, L"") << "a hang never ends the program";
    ASSERT_EQ(run.questions.size(), c.questions) << joined(run.log);
    for (const auto& q : run.questions) EXPECT_EQ(q, kHangQuestion);
    EXPECT_EQ(contains(run.log, "Reload"), c.reloaded) << joined(run.log);
    auto answers = with_prefix(run.log, "answer ");
    if (c.reloaded) {
      ASSERT_EQ(answers.size(), 1u) << joined(run.log);
      EXPECT_EQ(
          answers[0],
          R"(answer {"id":7,"ok":false,"error":"页面已重新加载，请重试。","code":"general"})");
    } else {
      EXPECT_TRUE(answers.empty()) << joined(run.log);
    }
  }
}

TEST(WebView2Shell, ABrowserExitMakesANewViewAndASecondOneAsksToReloadOrQuit) {
  for (const wchar_t* answer : {L"退出", L"重新加载"}) {
    SCOPED_TRACE(wintest::narrow(answer));
    bool reload = std::wstring(answer) == L"重新加载";
    ProgramRun run = run_steps(
        {
            "page",
            "fail 0",  // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
            "sleep 500",
            page_call(3, "get_saved_credentials"),
            "wait-answers 1",
            "fail 0",
            "sleep 1000",
            "close",
        },
        {answer});
    EXPECT_TRUE(contains(after_step(run.log, "fail 0"), "Close")) << joined(run.log);
    // A second environment, controller and page, which answers the call made after it.
    EXPECT_EQ(with_prefix(run.log, std::string("navigated ") + kPage).size(), reload ? 3u : 2u);
    EXPECT_TRUE(contains(run.log, R"(answer {"id":3,"ok":true,"value":null})")) << joined(run.log);
    ASSERT_EQ(run.questions.size(), 1u) << joined(run.log);
    EXPECT_EQ(run.questions[0], kCrashQuestion);
    EXPECT_EQ(run.box, L"") << "never a start failure once the page was shown";
    EXPECT_EQ(run.exit_code, 0u);
  }
}

TEST(WebView2Shell, AnEngineFailureBeforeThePageWasShownIsAStartFailure) {
  for (const char* kind : {"fail 0", "fail 1"}) {
    SCOPED_TRACE(kind);
    ProgramRun run = run_steps({kind, "sleep 5000"});
    EXPECT_EQ(run.box, L"Tarnwick 无法启动（0x80004005）。") << joined(run.log);
    EXPECT_TRUE(run.questions.empty());
    EXPECT_EQ(run.exit_code, 1u);
  }
}

TEST(WebView2Shell, TellsTheLoaderTheOldestRuntimeItTakes) {
  ScopedEnv env;
  env.set(L"FAKE_WEBVIEW2_VERSION", L"100.0.1185.39");
  ProgramRun run = run_steps({"page", "close"});
  EXPECT_EQ(run.exit_code, 0u) << joined(run.log);
  EXPECT_TRUE(contains(run.log, "target version 100.0.1185.39")) << joined(run.log);
  EXPECT_TRUE(contains(run.log, std::string("navigated ") + kPage));
}

TEST(WebView2Shell, ClosingWhileACallRunsWaitsForItAndPostsNothingAfterwards) {
  // In the open case the script waits for the answer before it closes, so one answer is logged. In
  // the closed case it closes with the login still held, so there must be none.
  struct Case {
    const char* name;
    bool wait_for_answer;
  };
  for (Case c : {Case{"open", true}, Case{"closed", false}}) {
    SCOPED_TRACE(c.name);
    // A new relay for each case, since one accepts only a single connection.
    HoldingRelay relay(1500ms);
    ScopedEnv env;
    env.set(L"TARNWICK_SERVICE_ROOT", relay.root());
    std::vector<std::string> steps = {slow_login(5)};
    if (c.wait_for_answer) steps.push_back("wait-answers 1");
    steps.push_back("close");
    ProgramRun run = run_steps(steps);
    EXPECT_EQ(run.exit_code, 0u);
    // Besides proving that the login got through, this has to hold before closed_at() may be read
    // below.
    ASSERT_TRUE(relay.closed()) << "the login reached the relay";
    // The call was not cut off: the process ended only after its request had ended.
    EXPECT_GE(run.ended, relay.closed_at());
    EXPECT_EQ(with_prefix(run.log, "answer ").size(), c.wait_for_answer ? 1u : 0u)
        << joined(run.log);
  }
}

// Other copies of the program may be running with the same window class, so the owning process is
// compared too. Returns null while the window does not exist or is still hidden.
HWND window_of(DWORD pid) {
  HWND found = nullptr;
  // Passing the last window found makes the search continue behind it; starting from null each
  // time would return the same one for ever.
  while ((found = FindWindowExW(nullptr, found, L"TarnwickMainWindow", nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(found, &owner);
    if (owner == pid && IsWindowVisible(found)) return found;
  }
  return nullptr;
}

TEST(WebView2Shell, ASecondStartBringsTheFirstWindowBackAndEnds) {
  Installed installed;
  // The long sleep keeps the first program running while the second starts; it is closed by a
  // window message further down, not by its script.
  PROCESS_INFORMATION first = installed.start({"sleep 30000"}, L"first");
  HWND window = nullptr;
  // Up to 200 tries 50 ms apart, so about 10 seconds for the window to appear.
  for (int i = 0; i < 200 && !(window = window_of(first.dwProcessId)); ++i) Sleep(50);
  ASSERT_TRUE(window) << "the first window";
  // Minimised first, so that the second start has a visible effect to check for.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));

  PROCESS_INFORMATION second = installed.start({"close"}, L"second");
  EXPECT_EQ(WaitForSingleObject(second.hProcess, 20000), DWORD(WAIT_OBJECT_0));
  // Starts at 99 so that a failed query cannot pass for exit code 0.
  DWORD code = 99;
  GetExitCodeProcess(second.hProcess, &code);
  CloseHandle(second.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(installed.log(L"second").empty()) << "the second start made no web view";
  EXPECT_FALSE(IsIconic(window)) << "the first window is restored";

  // Closes the first program as a user would. finish() then collects its exit code and closes the
  // handle that start() returned.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ProgramRun run = finish(installed, first, L"first");
  EXPECT_EQ(run.exit_code, 0u);
}

// What Windows sends when the user signs out (lParam 0) and what the Restart Manager sends when an
// installer must replace the running program (ENDSESSION_CLOSEAPP): the program agrees, finishes
// its call in flight before WM_ENDSESSION returns (the process may be ended right after), and
// exits by itself.
TEST(WebView2Shell, EndingTheSessionFinishesTheCallsInFlightAndExits) {
  for (LPARAM reason : {LPARAM(ENDSESSION_CLOSEAPP), LPARAM(0)}) {
    SCOPED_TRACE(reason ? "ENDSESSION_CLOSEAPP" : "sign-out");
    HoldingRelay relay(1500ms);
    ScopedEnv env;
    env.set(L"TARNWICK_SERVICE_ROOT", relay.root());
    Installed installed;
    PROCESS_INFORMATION pi = installed.start({slow_login(5), "sleep 30000"}, L"log");
    HWND window = nullptr;
    for (int i = 0; i < 200 && !(window = window_of(pi.dwProcessId)); ++i) Sleep(50);
    ASSERT_TRUE(window) << "the window";
    Sleep(300);  // the login reaches the relay

    DWORD_PTR agreed = 0;
    ASSERT_TRUE(
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_BLOCK, 10000, &agreed));
    EXPECT_EQ(agreed, TRUE) << "the program lets the session end";
    EXPECT_FALSE(relay.closed());
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_BLOCK, 20000, &ignored));
    EXPECT_TRUE(relay.closed()) << "WM_ENDSESSION returned only once the call had finished";

    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), DWORD(WAIT_OBJECT_0)) << "it exits";
    ProgramRun run = finish(installed, pi, L"log");
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.box, L"");
  }
}

}  // namespace
}  // namespace tarnwick
