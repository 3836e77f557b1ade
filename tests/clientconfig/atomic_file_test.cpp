#include "clientconfig/atomic_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "clientconfig/file_helpers.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::FileSizeLimit;
using testing::mode_of;
using testing::names_in;
using testing::read_all;
using testing::TempDir;
using testing::write_all;

const std::string kCreateTemp(kCreateTempMessage);
const std::string kReplace(kReplaceMessage);

class clientconfigAtomicFile : public ::testing::Test {
 protected:
  testing::TempHome home;  // the copies of what is overwritten go to its data folder
  TempDir dir;
  fs::path at(const std::string& name) const { return dir.path() / name; }
};

TEST_F(clientconfigAtomicFile, TemporaryPathReplacesTheExtension) {
  struct Case {
    const char* name;
    std::string_view suffix;
    const char* temp;
  };
  const std::array<Case, 9> cases = {{
      {"config.toml", kTempSuffix, "config.velloro.tmp"},
      {"auth.json", kTempSuffix, "auth.velloro.tmp"},
      {"auth.json", kRestoreSuffix, "auth.velloro.restore.tmp"},
      {"settings.json", kClaudeCodeSuffix, "settings.brivane.tmp"},
      {"_meta.json", kTempSuffix, "_meta.velloro.tmp"},
      {"archive.tar.gz", kTempSuffix, "archive.tar.velloro.tmp"},
      {".profile", kTempSuffix, ".profile.velloro.tmp"},
      {"README", kTempSuffix, "README.velloro.tmp"},
      {"trailing.", kTempSuffix, "trailing.velloro.tmp"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(temporary_path(at(c.name), c.suffix), at(c.temp)) << c.name;
  }
  EXPECT_EQ(temporary_path("config.toml", kTempSuffix), fs::path("config.velloro.tmp"));
}

TEST_F(clientconfigAtomicFile, CreatesAMissingTargetWithExactlyTheContents) {
  std::string contents = "line one\r\nline two\0with nul"s + "\xEF\xBB\xBF";
  ASSERT_TRUE(write_file_atomically(at("config.toml"), contents, kTempSuffix));
  EXPECT_EQ(read_all(at("config.toml")), contents);
  EXPECT_EQ(mode_of(at("config.toml")), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

TEST_F(clientconfigAtomicFile, ReplacesAnExistingTargetAndNarrowsItsMode) {
  write_all(at("auth.json"), std::string(10000, 'x'));
  fs::permissions(at("auth.json"), fs::perms(0644));
  // Larger than one write call usually takes, so partial writes have to be continued.
  std::string contents(8 << 20, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(write_file_atomically(at("auth.json"), contents, kTempSuffix));
  EXPECT_EQ(read_all(at("auth.json")), contents);
  EXPECT_EQ(mode_of(at("auth.json")), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"auth.json"});
}

TEST_F(clientconfigAtomicFile, LeftOverTemporaryFileStopsTheWrite) {
  write_all(at("config.toml"), "old");
  write_all(at("config.velloro.tmp"), "left over");
  auto result = write_file_atomically(at("config.toml"), "new", kTempSuffix);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCreateTemp);
  EXPECT_EQ(read_all(at("config.toml")), "old");
  EXPECT_EQ(read_all(at("config.velloro.tmp")), "left over");
}

TEST_F(clientconfigAtomicFile, MissingFolderCannotHoldTheTemporaryFile) {
  auto result = write_file_atomically(at("absent/config.toml"), "new", kTempSuffix);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCreateTemp);
  EXPECT_FALSE(fs::exists(at("absent")));
}

TEST_F(clientconfigAtomicFile, ReadOnlyFolderCannotHoldTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directory(at("locked"));
  write_all(at("locked/config.toml"), "old");
  fs::permissions(at("locked"), fs::perms(0555));
  auto result = write_file_atomically(at("locked/config.toml"), "new", kTempSuffix);
  fs::permissions(at("locked"), fs::perms(0755));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCreateTemp);
  EXPECT_EQ(read_all(at("locked/config.toml")), "old");
}

TEST_F(clientconfigAtomicFile, FailedRenameRemovesTheTemporaryFile) {
  // A folder in the target's place: the temporary file is written, the rename is refused.
  fs::create_directories(at("config.toml/inner"));
  auto result = write_file_atomically(at("config.toml"), "new", kTempSuffix);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kReplace);
  EXPECT_TRUE(fs::is_directory(at("config.toml/inner")));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

TEST_F(clientconfigAtomicFile, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  // Written by the program itself, so no copy is due (the size limit would stop that first).
  ASSERT_TRUE(write_file_atomically(at("config.toml"), "old", kTempSuffix));
  Status result;
  {
    FileSizeLimit limit(64);
    result = write_file_atomically(at("config.toml"), std::string(4096, 'n'), kTempSuffix);
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kReplace);
  EXPECT_EQ(read_all(at("config.toml")), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

TEST_F(clientconfigAtomicFile, SnapshotsHoldTheExactBytesOrAbsence) {
  auto missing = take_snapshot(at("auth.json"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->bytes.has_value());

  const std::string bytes = "\xEF\xBB\xBF{\"a\": 1}";  // mark kept, no final line feed
  write_all(at("auth.json"), bytes);
  auto present = take_snapshot(at("auth.json"));
  ASSERT_TRUE(present);
  EXPECT_EQ(present->bytes, bytes);

  fs::create_directory(at("folder.json"));
  auto unreadable = take_snapshot(at("folder.json"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, kSnapshotReadMessage);
}

TEST_F(clientconfigAtomicFile, RestoringAnAbsentSnapshotDeletesTheFile) {
  write_all(at("auth.json"), "written later");
  EXPECT_TRUE(restore_snapshot(at("auth.json"), FileSnapshot{}));
  EXPECT_FALSE(fs::exists(at("auth.json")));
  EXPECT_TRUE(restore_snapshot(at("auth.json"), FileSnapshot{}));  // still missing: nothing to do
  EXPECT_TRUE(names_in(dir.path()).empty());

  fs::create_directories(at("auth.json/inner"));
  auto result = restore_snapshot(at("auth.json"), FileSnapshot{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCleanupMessage);
  EXPECT_TRUE(fs::exists(at("auth.json/inner")));
}

TEST_F(clientconfigAtomicFile, RestoringAPresentSnapshotUsesItsOwnTemporaryName) {
  const std::string saved = "\xEF\xBB\xBF{\n  \"OPENAI_API_KEY\": \"old\"\n}";
  write_all(at("auth.json"), "new");
  // A left-over ordinary temporary file does not block putting the old bytes back...
  write_all(at("auth.velloro.tmp"), "left over");
  ASSERT_TRUE(restore_snapshot(at("auth.json"), FileSnapshot{saved}));
  EXPECT_EQ(read_all(at("auth.json")), saved);
  EXPECT_EQ(read_all(at("auth.velloro.tmp")), "left over");

  // ...but one with the restore suffix does.
  write_all(at("auth.velloro.restore.tmp"), "left over");
  auto result = restore_snapshot(at("auth.json"), FileSnapshot{std::string("other")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCreateTemp);
  EXPECT_EQ(read_all(at("auth.json")), saved);
}

TEST_F(clientconfigAtomicFile, RestoreAllTriesEveryFileAndReportsWhetherAllWentBack) {
  write_all(at("auth.json"), "new auth");
  write_all(at("auth.velloro.restore.tmp"), "blocks the first restore");
  write_all(at("config.toml"), "new config");
  std::array<SnapshotEntry, 2> entries = {SnapshotEntry{at("auth.json"), {std::string("old auth")}},
                                          SnapshotEntry{at("config.toml"), {}}};
  EXPECT_FALSE(restore_all(entries));
  EXPECT_EQ(read_all(at("auth.json")), "new auth");
  EXPECT_FALSE(fs::exists(at("config.toml")));  // attempted although the first one failed

  fs::remove(at("auth.velloro.restore.tmp"));
  EXPECT_TRUE(restore_all(entries));
  EXPECT_EQ(read_all(at("auth.json")), "old auth");

  EXPECT_EQ(restored_message("无法清理未完成的 Codex 配置。"),
            "无法清理未完成的 Codex 配置。 已还原操作前的配置，请重新打开客户端。");
  EXPECT_EQ(restore_failed_message(kReplace),
            "无法替换配置文件，请检查文件访问权限后重试。 "
            "自动还原失败，请检查客户端配置文件的访问权限。");
}

}  // namespace
}  // namespace tarnwick
