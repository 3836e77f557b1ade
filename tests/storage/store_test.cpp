#include "storage/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A record that cannot be opened with a usable key is damaged, whatever happened to it; the key
// and its lock are named when they are the cause. Nothing is deleted.
TEST_F(Store, DamagedRecordsGiveTheirMessagesAndStay) {
  const std::string damaged = "保存的本机凭据已损坏，请重新登录。";
  auto keys = home.path() / "config" / "Velloro";
  auto sealed = [&](const std::string& plain) {
    auto blob = platform::protect_bytes(plain);
    EXPECT_TRUE(blob);
    return blob ? *blob : std::string();
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"empty file", [&] { write_all(folder() / "session.bin", ""); }, damaged},
      {"foreign blob", [&] { write_all(folder() / "session.bin", std::string(64, 'x')); }, damaged},
      {"one flipped byte",
       [&] {
         auto blob = sealed(R"({"access_token":"a"})");
         blob[blob.size() / 2] ^= 0x01;
         write_all(folder() / "session.bin", blob);
       },
       damaged},
      {"cut short",
       [&] {
         auto blob = sealed(R"({"access_token":"a"})");
         write_all(folder() / "session.bin", blob.substr(0, blob.size() - 3));
       },
       damaged},
      {"sealed with another key",
       [&] {
         plant("session", R"({"access_token":"a"})");
         write_all(keys / "protection.key", std::string(32, 'k'));
       },
       damaged},
      {"not JSON", [&] { plant("session", "access_token"); }, damaged},
      {"missing access token", [&] { plant("session", R"({"refresh_token":"r"})"); }, damaged},
      {"duplicate member", [&] { plant("session", R"({"access_token":"a","access_token":"b"})"); },
       damaged},
      {"trailing text", [&] { plant("session", R"({"access_token":"a"} x)"); }, damaged},
      {"a folder in the file's place",
       [&] { std::filesystem::create_directories(folder() / "session.bin"); },
       "无法读取本机凭据。"},
      {"the key gone and a folder in its lock's place",
       [&] {
         plant("session", R"({"access_token":"a"})");
         std::filesystem::remove(keys / "protection.key");
         std::filesystem::remove(keys / "protection.lock");
         std::filesystem::create_directories(keys / "protection.lock");
       },
       store::not_private_message(keys / "protection.lock")},
      {"the key gone and a link in its lock's place",
       [&] {
         plant("session", R"({"access_token":"a"})");
         std::filesystem::remove(keys / "protection.key");
         std::filesystem::remove(keys / "protection.lock");
         std::filesystem::create_symlink(home.path() / "elsewhere", keys / "protection.lock");
       },
       store::not_private_message(keys / "protection.lock")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(keys);
    c.plant();
    auto r = store::load_session();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_TRUE(std::filesystem::exists(folder() / "session.bin")) << c.what << ": never deleted";
    EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere")) << c.what;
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
  EXPECT_EQ(foreign.error().message, "保存的本机凭据已损坏，请重新登录。")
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
  EXPECT_EQ(r.error().message, "保存的本机凭据已损坏，请重新登录。");
}

// The store's folder, the key's folder, the key and every lock must be the user's own: anything
// else is refused by name and nothing is written, read or sealed there; ours that is too open is
// narrowed.
TEST_F(Store, WhatIsNotTheUsersOwnIsRefusedByName) {
  auto keys = home.path() / "config" / "Velloro";
  auto other_user = [](const std::filesystem::path& p) {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  };
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void()> plant;
    std::filesystem::path named;
  } cases[] = {
      {"another user's open Velloro", true,
       [&] {
         std::filesystem::create_directories(folder());
         ::chmod(folder().c_str(), 0777);
         other_user(folder());
       },
       folder()},
      {"a link in Velloro's place", false,
       [&] {
         std::filesystem::create_directories(home.path() / "theirs");
         std::filesystem::create_directories(folder().parent_path());
         std::filesystem::create_symlink(home.path() / "theirs", folder());
       },
       folder()},
      {"another user's open key folder", true,
       [&] {
         std::filesystem::create_directories(keys);
         ::chmod(keys.c_str(), 0777);
         other_user(keys);
       },
       keys},
      {"another user's key", true,
       [&] {
         write_all(keys / "protection.key", std::string(32, 'b'));
         ::chmod((keys / "protection.key").c_str(), 0644);
         other_user(keys / "protection.key");
       },
       keys / "protection.key"},
      {"a folder in the store lock's place", false,
       [&] { std::filesystem::create_directories(folder() / "store.lock"); },
       folder() / "store.lock"},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    std::filesystem::remove_all(home.data());
    std::filesystem::remove_all(keys);
    std::filesystem::remove_all(home.path() / "theirs");
    c.plant();
    auto written = store::write_stored("credentials", R"({"email":"a","password":"secret"})");
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().message, store::not_private_message(c.named)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(folder() / "credentials.bin")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "theirs" / "credentials.bin")) << c.what;
  }
  // Ours, but open to others: narrowed, then used.
  std::filesystem::remove_all(home.data());
  std::filesystem::remove_all(keys);
  std::filesystem::create_directories(folder());
  std::filesystem::create_directories(keys);
  ::chmod(folder().c_str(), 0755);
  ::chmod(keys.c_str(), 0755);
  ASSERT_TRUE(store::write_stored("credentials", "x"));
  struct stat st {};
  for (const auto& p : {folder(), keys}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

// A planted renewal lock would let renewals run side by side and spend each other's refresh
// tokens: refused by name, like the other locks.
TEST_F(Store, APlantedRenewalLockIsRefused) {
  for (bool as_link : {false, true}) {
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    if (as_link) {
      std::filesystem::create_symlink(home.path() / "elsewhere", folder() / "session.lock");
    } else {
      std::filesystem::create_directories(folder() / "session.lock");
    }
    auto turn = store::lock_session_renewal();
    ASSERT_FALSE(turn) << as_link;
    EXPECT_EQ(turn.error().message, store::not_private_message(folder() / "session.lock"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere"));
  }
}

// The room for a renewed session is held on disk before the renewal is asked for, and the
// session saved into it replaces the record whole.
TEST_F(Store, AReservedRecordIsSavedIntoItsRoom) {
  ASSERT_TRUE(store::save_record(store::kSession, store::encode(Session{"old", "r-old", false})));
  {
    auto room = store::reserve_record(store::kSession);
    ASSERT_TRUE(room) << room.error().message;
    std::size_t temporaries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder())) {
      if (e.path().filename().string().ends_with(".tmp")) ++temporaries;
    }
    EXPECT_EQ(temporaries, 1u);
    // Another process saving meanwhile leaves the room alone.
    ASSERT_TRUE(store::write_stored(store::kCredentials, "x"));
    ASSERT_TRUE(
        store::save_record(std::move(*room), store::encode(Session{"new", "r-new", false})));
  }
  auto back = store::load_session();
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ((*back)->access_token, "new");
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
  // Room that is never used goes with its holder.
  { ASSERT_TRUE(store::reserve_record(store::kSession)); }
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

}  // namespace
}  // namespace tarnwick
