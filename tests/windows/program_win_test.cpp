// Tarnwick.exe as Windows sees it: a GUI program carrying its icon, manifest and version, that
// tells the user in a message box when the web view cannot start and then exits with 1.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "win_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using wintest::box_text;
using wintest::find_box;
using wintest::program_folder;
using wintest::ScopedEnv;
using wintest::TempDir;
using wintest::write_all;

// This path and the one in real_loader() climb two folders from program_folder(), so both must
// change if the test binaries move within the build tree.
fs::path built_program() {
  return program_folder() / L"../../Tarnwick.exe";
}
fs::path real_loader() {
  return program_folder() / L"../../WebView2Loader.dll";
}
// The fake keeps the real loader's file name and therefore needs a folder of its own; a test
// copies one or the other to the same destination.
fs::path fake_loader() {
  return program_folder() / L"fake-loader/WebView2Loader.dll";
}

// Lets a unique_ptr own the module handle, so that an ASSERT that leaves the test early still
// frees it.
struct ModuleFreer {
  void operator()(HMODULE m) const noexcept { FreeLibrary(m); }
};

// Looks the name up in the version resource's string table for language 0804 (simplified Chinese)
// and code page 04b0 (1200, Unicode). A missing or empty entry gives an empty string, so the
// caller's comparison fails with a readable message. The value found points into info, so it is
// copied into a string of its own.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
  void* value = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &size) || size == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

// Examines the file without running it: first the raw headers, then the version resource, then the
// icon and manifest through a module handle.
TEST(Program, IsAGuiProgramWithIconManifestAndVersion) {
  fs::path exe = built_program();
  ASSERT_TRUE(fs::exists(exe)) << exe;

  std::ifstream in(exe, std::ios::binary);
  // The DOS header holds in e_lfanew the offset of the NT headers, so it has to be read before the
  // seek. A short read at either place leaves the stream failed, and the one ASSERT after both
  // reads catches it.
  IMAGE_DOS_HEADER dos{};
  in.read(reinterpret_cast<char*>(&dos), sizeof dos);
  IMAGE_NT_HEADERS64 nt{};
  in.seekg(dos.e_lfanew);
  in.read(reinterpret_cast<char*>(&nt), sizeof nt);
  ASSERT_TRUE(in);
  EXPECT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  // With the GUI subsystem Windows opens no console window beside the program.
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  EXPECT_EQ(version_string(info, L"ProductName"), L"Tarnwick");
  // Every version the program carries is the project's.
  const std::string version = TARNWICK_VERSION;
  // Widening char by char is enough here, as a version of digits and dots is plain ASCII.
  EXPECT_EQ(version_string(info, L"ProductVersion"), std::wstring(version.begin(), version.end()));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  // MAKELONG takes the low word first, so the major number lands in the high word: 1.2.3 gives
  // 0x00010002 here and 0x00030000 in the line below.
  EXPECT_EQ(fixed->dwProductVersionMS, DWORD(MAKELONG(minor, major)));
  EXPECT_EQ(fixed->dwProductVersionLS, DWORD(MAKELONG(0, patch)));

  // Mapped as data only: none of the program's code runs and its imports are not loaded, yet the
  // resource functions accept the handle.
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer> image(LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(image);
  EXPECT_TRUE(FindResourceW(image.get(), MAKEINTRESOURCEW(1), RT_GROUP_ICON)) << "app icon";
  // ID 1 is the manifest that Windows reads when it starts an executable; under another ID it
  // would have no effect on the process.
  HRSRC manifest = FindResourceW(image.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_TRUE(manifest);
  // The length comes from SizeofResource because resource data need not end in a zero.
  std::string text(static_cast<const char*>(LockResource(LoadResource(image.get(), manifest))),
                   SizeofResource(image.get(), manifest));
  EXPECT_NE(
      text.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                "PerMonitorV2</dpiAwareness>"),
      std::string::npos)
      << text;
  // An assembly version has four parts, so 1.2.3 must appear as 1.2.3.0.
  EXPECT_NE(text.find("name=\"com.brivane.velloro\" version=\"" + version + ".0\""),
            std::string::npos)
      << text;
}

// The test prefix draws the message boxes' Chinese (their font has a CJK substitute), so a
// screenshot of one can be read.
TEST(Program, MessageBoxFontHasChineseGlyphs) {
  NONCLIENTMETRICSW metrics{};
  // Windows tells the structure's version by its size, so this is set before the call.
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  const wchar_t* faces[] = {metrics.lfMessageFont.lfFaceName, L"MS Shell Dlg", L"Segoe UI"};
  for (const wchar_t* face : faces) {
    // Starts from the message font, so that only the face name differs between the rounds.
    LOGFONTW logical = metrics.lfMessageFont;
    wcsncpy(logical.lfFaceName, face, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&logical);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring text = L"无法启动安装不完整运行时";
    std::vector<WORD> glyphs(text.size());
    // The flag makes a missing glyph come back as 0xFFFF instead of the font's default glyph,
    // which would look like a hit.
    ASSERT_NE(GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                               GGI_MARK_NONEXISTING_GLYPHS),
              GDI_ERROR);
    for (size_t i = 0; i < glyphs.size(); ++i) {
      EXPECT_NE(glyphs[i], 0xFFFF) << "no glyph for character " << i << " in the font for "
                                   << std::string(face, face + wcslen(face));
    }
    // The font must leave the device context before it can be deleted, hence this order.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
  }
}

// One row of the table at the end of the file. The last two members have defaults, so a row that
// needs neither a version nor missing interfaces leaves them out.
struct StartFailure {
  const char* name;
  const wchar_t* loader;  // copied beside the program; empty for none
  const wchar_t* fake_mode;
  const wchar_t* message;
  int button;  // what the user presses
  // The stand-in runtime's version and the interfaces it lacks (FAKE_WEBVIEW2_VERSION, _LACKS).
  const wchar_t* version = L"";
  const wchar_t* lacks = L"";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const StartFailure& c, std::ostream* out) {
  *out << c.name;
}

class StartFailureTest : public ::testing::TestWithParam<StartFailure> {};

// Runs a copy of the program in a folder of its own, so the loader beside it is just what the case
// puts there.
TEST_P(StartFailureTest, ShowsTheMessageBoxThenExitsWithOne) {
  const StartFailure& c = GetParam();
  TempDir dir;
  fs::path exe = dir.path() / L"Tarnwick.exe";
  fs::copy_file(built_program(), exe);
  std::wstring loader = c.loader;
  // At most one of these three applies; an empty loader matches none and leaves the program alone
  // in its folder.
  if (loader == L"real") fs::copy_file(real_loader(), dir.path() / L"WebView2Loader.dll");
  if (loader == L"fake") fs::copy_file(fake_loader(), dir.path() / L"WebView2Loader.dll");
  if (loader == L"garbage") write_all(dir.path() / L"WebView2Loader.dll", "not a DLL");
  ScopedEnv env;
  env.set(L"FAKE_WEBVIEW2", c.fake_mode);
  env.set(L"FAKE_WEBVIEW2_VERSION", c.version);
  env.set(L"FAKE_WEBVIEW2_LACKS", c.lacks);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets a modifiable buffer. The quotes keep
  // a path with spaces in one argument.
  std::wstring command = L"\"" + exe.wstring() + L"\"";
  // The null environment argument hands the child this process's environment as it stands now, so
  // the variables must be set before this call.
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             dir.path().c_str(), &si, &pi));
  CloseHandle(pi.hThread);

  // Polls until the box appears, the process ends or 60 seconds pass. A wait of 0 ms returns at
  // once, and WAIT_TIMEOUT then means the process is still running.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  HWND box = nullptr;
  while (!box && std::chrono::steady_clock::now() < until &&
         WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    box = find_box(pi.dwProcessId);
    if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stops a program that showed no box before the ASSERT leaves the test, so it does not run on.
  if (!box) TerminateProcess(pi.hProcess, 99);
  ASSERT_TRUE(box) << "no message box titled Tarnwick";
  EXPECT_EQ(box_text(box), c.message);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "exits only once closed";
  // Answered like a user pressing the button.
  PostMessageW(box, WM_COMMAND, c.button, 0);

  // The exit code is final only after the process ends, so this wait comes before
  // GetExitCodeProcess.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), DWORD(WAIT_OBJECT_0));
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 1u);
}

// The runtime messages ask Yes/No; No is pressed (Yes would open a browser).
constexpr const wchar_t* kRuntimeMissing =
    L"未找到 Microsoft Edge WebView2 运行时，请安装后重新打开 Tarnwick。\n\n"
    L"现在从 Microsoft 下载 WebView2 运行时吗？";
constexpr const wchar_t* kRuntime86TooOld =
    L"Microsoft Edge WebView2 运行时版本过旧（86.0.622.38，至少需要 100.0.1185.39），"
    L"请更新后重新打开 Tarnwick。\n\n现在从 Microsoft 下载 WebView2 运行时吗？";
// Differs from the minimum in the last part alone, 38 against 39, so a comparison that stopped at
// three parts would let this runtime through.
constexpr const wchar_t* kRuntimeJustTooOld =
    L"Microsoft Edge WebView2 运行时版本过旧（100.0.1185.38，至少需要 100.0.1185.39），"
    L"请更新后重新打开 Tarnwick。\n\n现在从 Microsoft 下载 WebView2 运行时吗？";
constexpr const wchar_t* kRuntimeWithoutLockDown =
    L"Microsoft Edge WebView2 运行时版本过旧（120.0.0.0，至少需要 100.0.1185.39），"
    L"请更新后重新打开 Tarnwick。\n\n现在从 Microsoft 下载 WebView2 运行时吗？";
constexpr const wchar_t* kOldInterfaces =
    L"ICoreWebView2_11 ICoreWebView2Settings3 ICoreWebView2Settings4";
constexpr const wchar_t* kInstallBroken = L"Tarnwick 安装不完整，请重新安装。";

// The button fits the box: IDNO for the runtime messages that ask a question, IDOK for the rest.
// The lambda at the end names each test after its row, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Program, StartFailureTest,
    ::testing::Values(StartFailure{"LoaderMissing", L"", L"", kInstallBroken, IDOK},
                      StartFailure{"LoaderUnloadable", L"garbage", L"", kInstallBroken, IDOK},
                      // Wine has no WebView2 runtime: the real loader finds none.
                      StartFailure{"RuntimeMissing", L"real", L"", kRuntimeMissing, IDNO},
                      StartFailure{"EnvironmentRefused", L"fake", L"refuse",
                                   L"Tarnwick 无法启动（0x80070005）。", IDOK},
                      StartFailure{"EnvironmentFailsLater", L"fake", L"fail-later",
                                   L"Tarnwick 无法启动（0x80004005）。", IDOK},
                      // An old runtime would run without part of the lock-down: it is refused.
                      StartFailure{"RuntimeTooOld", L"fake", L"run", kRuntime86TooOld, IDNO,
                                   L"86.0.622.38", kOldInterfaces},
                      StartFailure{"RuntimeJustTooOld", L"fake", L"run", kRuntimeJustTooOld, IDNO,
                                   L"100.0.1185.38"},
                      StartFailure{"RuntimeWithoutTheLockDown", L"fake", L"run",
                                   kRuntimeWithoutLockDown, IDNO, L"120.0.0.0",
                                   L"ICoreWebView2Settings4"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
