// tarnwick-cli.exe switches the console to UTF-8 while it runs and leaves the console's output
// code page as it found it: after an ordinary run and after Ctrl-C at a prompt.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "win_support.hpp"

namespace tarnwick {
namespace {

std::filesystem::path cli() {
  return wintest::program_folder() / L"../../tarnwick-cli.exe";
}

class ConsoleCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetConsoleOutputCP() == 0) {
      FreeConsole();
      BOOL made = AllocConsole();
      DWORD error = GetLastError();
      ASSERT_NE(GetConsoleOutputCP(), 0u) << "no console to run in: AllocConsole " << made
                                          << " error " << error << " window " << GetConsoleWindow();
    }
    ASSERT_TRUE(SetConsoleOutputCP(437));
  }
  void TearDown() override { SetConsoleOutputCP(437); }

  // Runs the CLI on this console; interrupted, it gets Ctrl-C once it has taken the console over
  // and had a moment to reach its prompt.
  DWORD run(const std::wstring& args, bool interrupted = false) {
    std::wstring line = L"\"" + cli().wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    if (!pi.hProcess) return 0xFFFFFFFF;
    if (interrupted) {
      for (int i = 0; i < 300 && GetConsoleOutputCP() != CP_UTF8; ++i) Sleep(50);
      EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8)) << "UTF-8 while it runs";
      Sleep(1000);
      // Ctrl-C as typed: every process on the console gets it; this one lets it pass.
      SetConsoleCtrlHandler(nullptr, TRUE);
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "still running";
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }
};

TEST_F(ConsoleCodePage, IsPutBackWhenTheProgramEnds) {
  EXPECT_EQ(run(L"version"), 0u);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
}

TEST_F(ConsoleCodePage, IsPutBackAfterCtrlCAtAPrompt) {
  // login asks for the password on the console and waits there.
  EXPECT_EQ(run(L"login --email someone@example.com", true), 130u);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
}

}  // namespace
}  // namespace tarnwick
