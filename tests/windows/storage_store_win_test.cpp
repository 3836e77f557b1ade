// The protected store on DPAPI and the Win32 file primitives. It lives in the real local
// application data folder, so every case uses record names of its own and removes them.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "storage/store.hpp"
#include "win_support.hpp"

namespace tarnwick {
namespace {

using wintest::read_all;
using wintest::write_all;

// Checks the store against the real file system and DPAPI: where a record lies, that its bytes are
// encrypted, and which message each kind of damage or lock produces. Each test gets a fresh
// fixture with two record names, works on them through the store or directly on their files, and
// leaves the removal to TearDown.
class StoreWin : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& name : {session, credentials}) {
      std::error_code ec;
      // The error code form does not throw, so a record that a test never wrote or already deleted
      // is no problem.
      std::filesystem::remove(file(name), ec);
    }
  }
  std::filesystem::path file(const std::string& name) const {
    return *store::stored_file_path(name);
  }

  // Process id and test name keep parallel runs and other cases apart. This must stay declared
  // before the two names, since members are initialised in order of declaration.
  std::string suffix = std::to_string(GetCurrentProcessId()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string session = "wintest-session-" + suffix;
  std::string credentials = "wintest-credentials-" + suffix;
};

TEST_F(StoreWin, RecordsLiveEncryptedInLocalAppDataVelloro) {
  EXPECT_EQ(file(session), *platform::local_app_data_folder() / "Velloro" / (session + ".bin"));
  ASSERT_TRUE(store::save_record(session, store::encode(Session{"acc-令牌", "ref", false})));
  std::string blob = read_all(file(session));
  // Looks for the token's ASCII start in the raw file, which would show up if the record were
  // stored as plain text.
  EXPECT_EQ(blob.find("acc-"), std::string::npos);
  EXPECT_EQ(platform::unprotect_bytes(blob),
            std::optional<std::string>(R"({"access_token":"acc-令牌","refresh_token":"ref"})"));

  auto back = store::load_record<Session>(session, &store::decode_session);
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->access_token, "acc-令牌");
  EXPECT_EQ((*back)->refresh_token, std::optional<std::string>("ref"));

  EXPECT_TRUE(store::delete_stored(session));
  EXPECT_FALSE(std::filesystem::exists(file(session)));
  EXPECT_TRUE(store::delete_stored(session)) << "deleting what is gone succeeds";
  auto none = store::load_record<Session>(session, &store::decode_session);
  // A missing record is a successful load with no value, distinct from a failed load.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(StoreWin, BadFilesGiveTheirMessages) {
  // The first two contents fail when unprotected. The last two unprotect well but fail in
  // decoding, so they give the other message.
  struct Case {
    std::string content;  // written as it stands
    bool protect;         // protected first, as the store would
    std::string message;
  } cases[] = {
      {"", false, "Windows 凭据保护服务不可用。"},
      {"not a blob", false, "Windows 凭据保护服务不可用。"},
      {R"({"refresh_token":"r"})", true, "保存的本机凭据已损坏，请重新登录。"},
      {"not json", true, "保存的本机凭据已损坏，请重新登录。"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.content;
    if (c.protect) bytes = platform::protect_bytes(c.content).value();
    write_all(file(credentials), bytes);
    auto r = store::load_record<store::SavedCredentials>(credentials, &store::decode_credentials);
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().message, c.message) << c.content;
    EXPECT_TRUE(std::filesystem::exists(file(credentials))) << "a failed load keeps the file";
  }
  // A blob cut short, as a damaged disk or an interrupted copy leaves it.
  std::string blob = *platform::protect_bytes(R"({"email":"a","password":"b"})");
  // Dropping a single byte is enough for DPAPI to reject the whole blob, so no partial data comes
  // back.
  write_all(file(credentials), blob.substr(0, blob.size() - 1));
  EXPECT_EQ(store::load_record<store::SavedCredentials>(credentials, &store::decode_credentials)
                .error()
                .message,
            "Windows 凭据保护服务不可用。");
}

TEST_F(StoreWin, FileThatCannotBeReadOrDeleted) {
  ASSERT_TRUE(store::write_stored(session, "x"));
  // Held open without any sharing, as another program might.
  HANDLE holder = CreateFileW(file(session).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto read = store::read_stored(session);
  Status deleted = store::delete_stored(session);
  // The handle is closed before any assertion on the results, because a failing ASSERT returns at
  // once and would leave the file locked for TearDown.
  CloseHandle(holder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "无法读取本机凭据。");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "无法清除本机凭据。");
  // With the lock gone the content is still there, so the failed delete changed nothing.
  EXPECT_EQ(store::read_stored(session).value(), std::optional<std::string>("x"));
}

}  // namespace
}  // namespace tarnwick
