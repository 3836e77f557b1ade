#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include "base/paths.hpp"
#include "platform/data_protection.hpp"
#include "platform/digest.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/secrets.hpp"
#include "platform/utf16_win.hpp"
#include "win_support.hpp"

namespace tarnwick::platform {
namespace {

using wintest::read_all;
using wintest::ScopedEnv;
using wintest::TempDir;
using wintest::write_all;

TEST(DataProtectionWin, RoundTripsAnyBytes) {
  for (std::string plain : {std::string("{\"access_token\":\"令牌\",\"refresh_token\":null}"),
                            std::string("\0\xff\x01", 3), std::string(100000, 'x')}) {
    auto blob = protect_bytes(plain);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find(plain.substr(0, 16)), std::string::npos) << "blob holds the plain text";
    auto back = unprotect_bytes(*blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plain);
  }
}

TEST(DataProtectionWin, RefusesEmptyDamagedAndCutBlobs) {
  auto blob = protect_bytes("secret record");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(unprotect_bytes(""));
  EXPECT_FALSE(unprotect_bytes("not a protected blob at all"));
  EXPECT_FALSE(unprotect_bytes(blob->substr(0, blob->size() / 2)));
  std::string flipped = *blob;
  flipped[flipped.size() - 5] = static_cast<char>(flipped[flipped.size() - 5] ^ 0x40);
  EXPECT_FALSE(unprotect_bytes(flipped));
}

TEST(DigestWin, IsSha256) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(100000, 'x')), sha256_hex(std::string(100000, 'x')));
  EXPECT_NE(sha256_hex("abc"), sha256_hex("abd"));
}

std::filesystem::path shell_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  EXPECT_HRESULT_SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw));
  std::filesystem::path p = raw ? raw : L"";
  CoTaskMemFree(raw);
  return p;
}

TEST(FoldersWin, AreTheUsersKnownFolders) {
  auto local = local_app_data_folder();
  auto profile = profile_folder();
  ASSERT_TRUE(local);
  ASSERT_TRUE(profile);
  EXPECT_EQ(*local, shell_folder(FOLDERID_LocalAppData));
  EXPECT_EQ(*profile, shell_folder(FOLDERID_Profile));
  EXPECT_TRUE(local->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*local));
  EXPECT_TRUE(std::filesystem::is_directory(*profile));
}

TEST(EnvWin, ReadsTheProcessBlockAsUtf16) {
  ScopedEnv env;
  env.set(L"TARNWICK_TEST_VALUE", L"C:\\Users\\张三\\😀");
  env.set(L"TARNWICK_TEST_EMPTY", L"");
  env.unset(L"TARNWICK_TEST_UNSET");
  EXPECT_EQ(get_env("TARNWICK_TEST_VALUE"), std::optional<std::string>("C:\\Users\\张三\\😀"));
  EXPECT_EQ(get_env("tarnwick_test_value"), std::optional<std::string>("C:\\Users\\张三\\😀"));
  EXPECT_EQ(get_env("TARNWICK_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(get_env("TARNWICK_TEST_UNSET"), std::nullopt);
  std::wstring long_value(5000, L'é');
  env.set(L"TARNWICK_TEST_LONG", long_value);
  EXPECT_EQ(get_env("TARNWICK_TEST_LONG"), utf16_to_utf8(long_value));
}

// A value in the user's environment in the registry: what a client started afresh sees.
TEST(UserEnvironmentWin, ReadsTheUsersRegistryEnvironment) {
  const wchar_t* plain = L"TARNWICK_TEST_USER_PLAIN";
  const wchar_t* expand = L"TARNWICK_TEST_USER_EXPAND";
  const std::wstring value = L"C:\\用户\\codex";
  const std::wstring unexpanded = L"%SystemRoot%\\codex";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", plain, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", expand, REG_EXPAND_SZ, unexpanded.c_str(),
                      static_cast<DWORD>((unexpanded.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  auto got = user_environment_variable("TARNWICK_TEST_USER_PLAIN");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, utf16_to_utf8(value));
  EXPECT_EQ(got->scope, EnvScope::User);
  auto expanded = user_environment_variable("TARNWICK_TEST_USER_EXPAND");
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->value.find('%'), std::string::npos) << expanded->value;
  EXPECT_TRUE(expanded->value.ends_with("\\codex")) << expanded->value;
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", plain);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", expand);
  EXPECT_EQ(user_environment_variable("TARNWICK_TEST_USER_PLAIN"), std::nullopt);
}

// CODEX_HOME and CLAUDE_CONFIG_DIR as people write them name the folder the program wrote to;
// mingw's std::filesystem::equivalent says no to the first two.
TEST(FilesWin, SameFolderHowEverItIsSpelt) {
  TempDir dir;
  std::filesystem::path folder = dir.path() / "Claude Settings Folder";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(dir.path() / "other");
  wintest::ScopedEnv env;
  env.set(L"TARNWICK_TEST_PARENT", dir.path().wstring());
  std::wstring upper = folder.wstring();
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  std::wstring short_name(MAX_PATH, L'\0');
  DWORD n = GetShortPathNameW(folder.c_str(), short_name.data(), MAX_PATH);
  ASSERT_GT(n, 0u);
  short_name.resize(n);
  ASSERT_NE(short_name, folder.wstring()) << "the folder has an 8.3 name of its own";

  for (const std::wstring& spelling :
       {folder.wstring() + L"\\", folder.wstring() + L"/", upper,
        std::wstring(L"%TARNWICK_TEST_PARENT%\\Claude Settings Folder\\"), short_name}) {
    EXPECT_TRUE(same_folder(spelling, folder)) << utf16_to_utf8(spelling).value_or("?");
    EXPECT_TRUE(same_folder(folder, spelling)) << utf16_to_utf8(spelling).value_or("?");
  }
  EXPECT_FALSE(same_folder(dir.path() / "other", folder));
  EXPECT_FALSE(same_folder(dir.path() / "missing", dir.path() / "missing"));
  EXPECT_FALSE(same_folder(L"%TARNWICK_TEST_UNSET_PARENT%\\Claude Settings Folder", folder));
}

TEST(SecretsWin, NoCrashDialogAndAWipedSecretLeavesNoByteBehind) {
  keep_memory_out_of_dumps();
  EXPECT_TRUE(GetErrorMode() & SEM_NOGPFAULTERRORBOX);
  std::string secret(100, 'p');
  const char* bytes = secret.data();
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], '\0') << i;
}

TEST(Utf16Win, ConvertsBothWaysAndRejectsBrokenText) {
  EXPECT_EQ(utf8_to_utf16("a\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::optional<std::wstring>(L"a中😀"));
  EXPECT_EQ(utf16_to_utf8(L"a中😀"), std::optional<std::string>("a\xE4\xB8\xAD\xF0\x9F\x98\x80"));
  EXPECT_EQ(utf8_to_utf16(""), std::optional<std::wstring>(L""));
  EXPECT_EQ(utf8_to_utf16(std::string("a\0b", 3)),
            std::optional<std::wstring>(std::wstring(L"a\0b", 3)));
  EXPECT_FALSE(utf8_to_utf16("\xC3"));
  EXPECT_FALSE(utf8_to_utf16("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_FALSE(utf16_to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))));
  EXPECT_EQ(utf8_to_utf16_replacing("a\xC3"), L"a\xFFFD");
}

class AtomicReplaceWin : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path target = dir.path() / "config.toml";
  std::filesystem::path temp = dir.path() / "config.velloro.tmp";
};

TEST_F(AtomicReplaceWin, CreatesAMissingTarget) {
  EXPECT_TRUE(replace_file_atomically(target, temp, "new\r\ncontent"));
  EXPECT_EQ(read_all(target), "new\r\ncontent");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(AtomicReplaceWin, ReplacesAnExistingTargetWhole) {
  write_all(target, std::string(10000, 'o'));
  std::string bytes = "\xEF\xBB\xBFshort";
  EXPECT_TRUE(replace_file_atomically(target, temp, bytes));
  EXPECT_EQ(read_all(target), bytes);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_TRUE(replace_file_atomically(target, temp, ""));
  EXPECT_EQ(read_all(target), "");
}

TEST_F(AtomicReplaceWin, ReplacesATargetThatIsOpenForReading) {
  write_all(target, "old");
  // Editors and the clients themselves keep files open with full sharing.
  HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto outcome = replace_file_atomically(target, temp, "new");
  CloseHandle(reader);
  EXPECT_TRUE(outcome);
  EXPECT_EQ(read_all(target), "new");
}

TEST_F(AtomicReplaceWin, LeftOverTemporaryFileBlocksTheWriteAndStays) {
  write_all(target, "old");
  write_all(temp, "left over");
  auto outcome = replace_file_atomically(target, temp, "new");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ReplaceError::CreateTemp);
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(read_all(temp), "left over");
}

// Moves the last write time of a file or folder the given time into the past.
void written_ago(const std::filesystem::path& p, std::chrono::seconds age) {
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10000000u;
  FILETIME then{t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &then));
  CloseHandle(h);
}

TEST_F(AtomicReplaceWin, OnlyAStaleRegularFileCountsAsLeftOver) {
  using namespace std::chrono_literals;
  write_all(temp, "left over");
  EXPECT_FALSE(remove_stale_file(temp, 60s)) << "maybe a write in progress";
  auto folder = dir.path() / "old-folder";
  std::filesystem::create_directory(folder);
  written_ago(folder, 2min);
  EXPECT_FALSE(remove_stale_file(folder, 60s));
  EXPECT_TRUE(std::filesystem::exists(folder));
  written_ago(temp, 2min);
  EXPECT_TRUE(remove_stale_file(temp, 60s));
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE(remove_stale_file(temp, 60s));
}

TEST_F(AtomicReplaceWin, ATemporaryIsLeftOverOnlyWhenNoWriterHoldsIt) {
  write_all(target, "old");
  auto pending = PendingReplace::write(target, temp, "new");
  ASSERT_TRUE(pending);
  // Its writer is at work: the temporary is neither removed nor written by another.
  EXPECT_EQ(remove_abandoned_temporary(temp), Leftover::Held);
  EXPECT_FALSE(DeleteFileW(temp.c_str()));
  auto second = replace_file_atomically(target, temp, "other");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ReplaceError::CreateTemp);
  EXPECT_TRUE(pending->commit());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));

  // One that nobody holds (its writer died) goes at once, however young.
  write_all(temp, "left over");
  EXPECT_EQ(remove_abandoned_temporary(temp), Leftover::Removed);
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(remove_abandoned_temporary(temp), Leftover::None);
  // No writer makes a folder: an empty one planted there goes, one with content stays.
  auto folder = dir.path() / "a-folder.tmp";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(remove_abandoned_temporary(folder), Leftover::Removed);
  EXPECT_FALSE(std::filesystem::exists(folder));
  write_all(folder / "inside", "x");
  EXPECT_EQ(remove_abandoned_temporary(folder), Leftover::Refused);
  EXPECT_TRUE(std::filesystem::exists(folder / "inside"));
}

TEST_F(AtomicReplaceWin, AnUncommittedTemporaryIsRemovedAndTheTargetKept) {
  write_all(target, "old");
  {
    auto pending = PendingReplace::write(target, temp, "new");
    ASSERT_TRUE(pending);
    EXPECT_TRUE(std::filesystem::exists(temp));
  }
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(read_all(target), "old");
}

TEST(FilesWin, APrivateFolderIsARealFolder) {
  TempDir dir;
  auto folder = dir.path() / "backups";
  EXPECT_EQ(make_private_folder(folder), FolderCheck::Private);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(make_private_folder(folder), FolderCheck::Private);
  write_all(dir.path() / "file", "x");
  EXPECT_EQ(make_private_folder(dir.path() / "file"), FolderCheck::NotOurs);
  EXPECT_EQ(make_private_folder(dir.path() / "missing" / "backups"), FolderCheck::Failed);
}

TEST(FilesWin, ReadingRefusesAFileBeyondTheLimitBeforeReadingIt) {
  TempDir dir;
  auto file = dir.path() / "config.toml";
  write_all(file, std::string(100, 'x'));
  EXPECT_EQ(read_file(file, 99).outcome, ReadOutcome::TooLarge);
  FileRead whole = read_file(file, 100);
  EXPECT_EQ(whole.outcome, ReadOutcome::Ok);
  EXPECT_EQ(whole.bytes.size(), 100u);
}

TEST_F(AtomicReplaceWin, MissingFolderFailsAtTheTemporaryFile) {
  auto missing = dir.path() / "nope";
  auto outcome = replace_file_atomically(missing / "auth.json", missing / "auth.velloro.tmp", "x");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ReplaceError::CreateTemp);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(AtomicReplaceWin, TargetThatCannotBeReplacedKeepsItsContentAndLeavesNoTemp) {
  write_all(target, "old");
  // A program that holds the file open without sharing delete access blocks any replacement.
  HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto outcome = replace_file_atomically(target, temp, "new");
  CloseHandle(holder);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ReplaceError::Replace);
  EXPECT_EQ(read_all(target), "old");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(FilesWin, ReadMetadataCreateAndRemove) {
  TempDir dir;
  auto file = dir.path() / "数据" / "session.bin";
  EXPECT_EQ(read_file(file).outcome, ReadOutcome::NotFound);
  EXPECT_FALSE(metadata_readable(file));
  EXPECT_EQ(remove_file(file), RemoveOutcome::NotFound);

  ASSERT_TRUE(platform::create_directories(dir.path() / "数据" / "a" / "b", true));
  EXPECT_TRUE(platform::create_directories(dir.path() / "数据" / "a" / "b", true));
  write_all(file, std::string("\0blob\xff", 6));
  FileRead read = read_file(file);
  EXPECT_EQ(read.outcome, ReadOutcome::Ok);
  EXPECT_EQ(read.bytes, std::string("\0blob\xff", 6));
  EXPECT_TRUE(metadata_readable(file));

  EXPECT_EQ(read_file(dir.path() / "数据").outcome, ReadOutcome::Failed);  // a folder
  EXPECT_FALSE(platform::create_directories(file / "below-a-file"));
  EXPECT_EQ(remove_file(file), RemoveOutcome::Removed);
  EXPECT_FALSE(metadata_readable(file));
}

TEST(FilesWin, NonAsciiPathsTravelAsUtf8) {
  TempDir dir;
  auto folder = dir.path() / path_from_utf8("用户 Ünïcode");
  ASSERT_TRUE(platform::create_directories(folder));
  auto target = folder / "auth.json";
  EXPECT_TRUE(replace_file_atomically(target, folder / "auth.velloro.tmp", "{}"));
  EXPECT_EQ(path_to_utf8(target).substr(path_to_utf8(dir.path()).size()),
            "\\用户 Ünïcode\\auth.json");
  EXPECT_EQ(read_file(target).bytes, "{}");
}

}  // namespace
}  // namespace tarnwick::platform
