#include "storage/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/data_protection.hpp"
#include "platform/file_lock.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using testing::read_all;
using testing::write_all;

class Store : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return home.data() / "Velloro"; }
  // Writes a record file holding the given plain text, protected as the store would.
  void plant(const std::string& name, const std::string& plain) {
    auto blob = platform::protect_bytes(plain);
    ASSERT_TRUE(blob);
    write_all(folder() / (name + ".bin"), *blob);
  }
  testing::TempHome home;
};

TEST_F(Store, RoundTripsCompactRecordsWithoutPlainTextOnDisk) {
  Session s{"acc", std::nullopt, true};
  ASSERT_TRUE(store::save_record(store::kSession, store::encode(s)));
  auto plain = store::read_stored(store::kSession);
  ASSERT_TRUE(plain && plain->has_value());
  EXPECT_EQ(**plain, R"({"access_token":"acc","refresh_token":null})");
  EXPECT_EQ(read_all(folder() / "session.bin").find("acc"), std::string::npos);

  auto back = store::load_session();
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->access_token, "acc");
  EXPECT_FALSE((*back)->refresh_token);
  EXPECT_FALSE((*back)->save_pending);

  store::ProvisioningRecord p{5, "sk-x", 9};
  EXPECT_EQ(store::encode(p).dump(), R"({"id":5,"secret":"sk-x","group_id":9})");
  ASSERT_TRUE(store::save_record(store::kProvisioning, store::encode(p)));
  auto record = store::load_provisioning();
  ASSERT_TRUE(record && record->has_value());
  EXPECT_EQ((*record)->id, 5);
  EXPECT_EQ((*record)->secret, "sk-x");
  EXPECT_EQ((*record)->group_id, 9);
}

TEST_F(Store, OwnerOnlyFilesAndFolder) {
  ASSERT_TRUE(store::write_stored("credentials", "x"));
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder() / "credentials.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "credentials.bin.tmp"));
}

TEST_F(Store, NothingStoredIsNoneAndCreatesNothing) {
  auto r = store::load_credentials();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(store::delete_stored(store::kCredentials));
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(Store, DamagedFilesGiveTheirMessagesAndStay) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"empty file", [&] { write_all(folder() / "session.bin", ""); },
       "Windows 凭据保护服务不可用。"},
      {"foreign blob", [&] { write_all(folder() / "session.bin", std::string(64, 'x')); },
       "Windows 凭据保护服务不可用。"},
      {"not JSON", [&] { plant("session", "access_token"); }, "保存的本机凭据已损坏，请重新登录。"},
      {"missing access token", [&] { plant("session", R"({"refresh_token":"r"})"); },
       "保存的本机凭据已损坏，请重新登录。"},
      {"duplicate member", [&] { plant("session", R"({"access_token":"a","access_token":"b"})"); },
       "保存的本机凭据已损坏，请重新登录。"},
      {"trailing text", [&] { plant("session", R"({"access_token":"a"} x)"); },
       "保存的本机凭据已损坏，请重新登录。"},
      {"a folder in the file's place",
       [&] { std::filesystem::create_directories(folder() / "session.bin"); },
       "无法读取本机凭据。"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder());
    c.plant();
    auto r = store::load_session();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_TRUE(std::filesystem::exists(folder() / "session.bin")) << c.what << ": never deleted";
  }
}

TEST_F(Store, ExtraMembersAndNullRefreshTokenRead) {
  plant("session", R"(  {"refresh_token":null,"x":[1],"access_token":"a"} )");
  auto r = store::load_session();
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->access_token, "a");
  EXPECT_FALSE((*r)->refresh_token);
}

TEST_F(Store, WriteFailuresKeepTheOldRecord) {
  ASSERT_TRUE(store::write_stored("session", "old"));
  // A stale temporary file from a crash does not block the next save.
  write_all(folder() / "session.bin.tmp", "junk");
  ASSERT_TRUE(store::write_stored("session", "new"));
  EXPECT_EQ(**store::read_stored("session"), "new");

  std::filesystem::create_directories(folder() / "credentials.bin");
  auto w = store::write_stored("credentials", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "无法保存加密凭据。");

  testing::TempHome other;
  write_all(other.data(), "a file where the data folder belongs");
  auto c = store::write_stored("session", "x");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "无法创建应用数据目录。");
}

TEST_F(Store, DeleteFailureAndMissingHome) {
  std::filesystem::create_directories(folder() / "credentials.bin" / "inside");
  auto d = store::delete_stored("credentials");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "无法清除本机凭据。");

  home.env().set("XDG_DATA_HOME", "relative/ignored");
  home.env().unset("HOME");
  // Without HOME the passwd entry is used; the folder still resolves.
  EXPECT_TRUE(store::stored_file_path("session"));
}

TEST_F(Store, ARecordWhosePathCannotExistIsAlreadyDeleted) {
  write_all(folder(), "a file where the store folder belongs");
  for (std::string_view name : {store::kSession, store::kCredentials}) {
    EXPECT_TRUE(store::delete_stored(name)) << name;
  }
  auto r = store::load_session();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(read_all(folder()), "a file where the store folder belongs");
}

// Whether a key copy's maker is still at work is known from the key lock, not guessed from age.
TEST_F(Store, KeyCopiesLeftByAKilledProcessAreRemoved) {
  ASSERT_TRUE(store::write_stored("session", "x"));
  auto keys = home.path() / "config" / "Velloro";
  ASSERT_TRUE(std::filesystem::exists(keys / "protection.key"));
  write_all(keys / "protection.key.999999.tmp", "another process making the key now");
  {
    auto busy =
        platform::FileLock::acquire(keys / "protection.lock", platform::FileLock::Wait::DontBlock);
    ASSERT_TRUE(busy);
    ASSERT_TRUE(store::read_stored("session"));
    EXPECT_TRUE(std::filesystem::exists(keys / "protection.key.999999.tmp"));
  }
  // Its maker gone, the copy is a leftover, however fresh.
  ASSERT_TRUE(store::read_stored("session"));
  EXPECT_FALSE(std::filesystem::exists(keys / "protection.key.999999.tmp"));
  EXPECT_TRUE(std::filesystem::exists(keys / "protection.key"));
}

TEST_F(Store, AnUnusableKeyFileIsNamedAndLeftAlone) {
  ASSERT_TRUE(store::write_stored("session", "x"));
  auto key = home.path() / "config" / "Velloro" / "protection.key";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"too short", [&] { write_all(key, std::string(16, 'k')); }},
      {"empty", [&] { write_all(key, ""); }},
      {"a folder", [&] { std::filesystem::create_directories(key); }},
  };
  const std::string named = "无法使用本机密钥文件 " + key.string() + "，请重新登录。";
  for (const auto& c : cases) {
    std::filesystem::remove_all(key);
    c.plant();
    auto read = store::read_stored("session");
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, named) << c.what;
    auto write = store::write_stored("credentials", "y");
    ASSERT_FALSE(write) << c.what;
    EXPECT_EQ(write.error().message, named) << c.what;
    EXPECT_TRUE(std::filesystem::exists(key)) << c.what;
  }
  std::filesystem::remove_all(key);
  write_all(key, std::string(32, 'k'));
  auto foreign = store::read_stored("session");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "Windows 凭据保护服务不可用。")
      << "a usable key that does not open the record: the record is at fault";
}

TEST_F(Store, AKeyOthersCanReadIsTightened) {
  ASSERT_TRUE(store::write_stored("session", "x"));
  auto key = home.path() / "config" / "Velloro" / "protection.key";
  std::filesystem::permissions(key, std::filesystem::perms(0644));
  ASSERT_TRUE(store::read_stored("session"));
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, BlobFromAnotherUserKeyIsRefused) {
  ASSERT_TRUE(store::write_stored("session", R"({"access_token":"a"})"));
  auto blob = read_all(folder() / "session.bin");
  testing::TempHome other_user;
  write_all(other_user.data() / "Velloro" / "session.bin", blob);
  auto r = store::load_session();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Windows 凭据保护服务不可用。");
}

}  // namespace
}  // namespace tarnwick
