#include "clientconfig/backups.hpp"

#include <gtest/gtest.h>

#include "clientconfig/atomic_file.hpp"
#include "clientconfig/file_helpers.hpp"
#include "platform/digest.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_all;
using testing::write_all;

class clientconfigBackups : public ::testing::Test {
 protected:
  clientconfigBackups() { fs::create_directories(config.parent_path()); }

  // Each kept copy as (file, bytes), newest first.
  std::vector<std::pair<fs::path, std::string>> kept() {
    std::vector<std::pair<fs::path, std::string>> out;
    for (const auto& copy : backups::list_copies()) {
      auto bytes = read_all(folder() / (std::to_string(copy.id) + ".copy"));
      EXPECT_EQ(bytes.size(), copy.size);
      out.emplace_back(copy.file, bytes);
    }
    return out;
  }
  fs::path folder() const { return home.data() / "Velloro" / "backups"; }

  testing::TempHome home;
  fs::path config = home.path() / ".codex" / "config.toml";
};

TEST_F(clientconfigBackups, DigestIsSha256) {
  EXPECT_EQ(platform::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(platform::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(clientconfigBackups, KeepsOnlyWhatTheProgramDidNotWrite) {
  using Kept = std::vector<std::pair<fs::path, std::string>>;
  ASSERT_TRUE(write_file_atomically(config, "ours 1", kTempSuffix));
  EXPECT_EQ(kept(), Kept{}) << "nothing was there to lose";

  const std::string user = "\xEF\xBB\xBF[mcp_servers.docs]\ncommand = \"docs\"";
  write_all(config, user);
  ASSERT_TRUE(write_file_atomically(config, "ours 2", kTempSuffix));
  ASSERT_TRUE(write_file_atomically(config, "ours 3", kTempSuffix));
  EXPECT_EQ(kept(), (Kept{{config, user}})) << "the program's own content is not copied";
  EXPECT_EQ(read_all(config), "ours 3") << "what the client file gets does not change";

  write_all(config, "edited by hand");
  auto auth = config.parent_path() / "auth.json";
  write_all(auth, "{\"OPENAI_API_KEY\": \"sk-user\"}");
  ASSERT_TRUE(write_file_atomically(config, "ours 4", kTempSuffix));
  ASSERT_TRUE(remove_client_file(auth));
  EXPECT_FALSE(fs::exists(auth));
  EXPECT_EQ(kept(), (Kept{{auth, "{\"OPENAI_API_KEY\": \"sk-user\"}"},
                          {config, "edited by hand"},
                          {config, user}}));

  auto copies = backups::list_copies();
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].client, "codex");
  EXPECT_EQ(mode_of(folder()), 0700u);
  for (const auto& e : fs::directory_iterator(folder())) {
    EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
  }
}

TEST_F(clientconfigBackups, KeepsTheNewestFivePerFile) {
  auto settings = home.path() / ".claude" / "settings.json";
  fs::create_directories(settings.parent_path());
  write_all(settings, "{}");
  ASSERT_TRUE(write_file_atomically(settings, "ours", kClaudeCodeSuffix));
  for (int i = 1; i <= 7; ++i) {
    write_all(config, "user " + std::to_string(i));
    ASSERT_TRUE(write_file_atomically(config, "ours", kTempSuffix));
  }
  auto copies = kept();
  ASSERT_EQ(copies.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(copies[i].second, "user " + std::to_string(7 - i));
  EXPECT_EQ(copies[5], std::make_pair(settings, std::string("{}")));
  EXPECT_EQ(backups::list_copies().back().client, "claude-code");
}

TEST_F(clientconfigBackups, EachCopyNamesItsClient) {
  struct Case {
    fs::path file;
    const char* client;
  } cases[] = {
      {home.path() / ".codex" / "auth.json", "codex"},
      {home.path() / "custom-claude" / "settings.json", "claude-code"},
      {home.data() / "Claude-3p" / "configLibrary" / "_meta.json", "claude-desktop"},
  };
  for (const auto& c : cases) {
    write_all(c.file, "theirs");
    ASSERT_TRUE(write_file_atomically(c.file, "ours", kTempSuffix));
    auto newest = backups::list_copies().at(0);
    EXPECT_EQ(newest.file, c.file);
    EXPECT_EQ(newest.client, c.client) << c.file;
  }
}

TEST_F(clientconfigBackups, RestoreCopyPutsTheBytesBackThroughTheWriter) {
  const std::string user = "model = \"o3\"\r\n";  // line ends kept, byte for byte
  write_all(config, user);
  ASSERT_TRUE(write_file_atomically(config, "ours", kTempSuffix));
  auto id = backups::list_copies().at(0).id;

  auto restored = backups::restore_copy(id);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->file, config);
  EXPECT_EQ(read_all(config), user);
  EXPECT_EQ(backups::list_copies().size(), 1u) << "the program's own content was replaced";

  // A file whose folder is gone comes back with its folder.
  fs::remove_all(config.parent_path());
  ASSERT_TRUE(backups::restore_copy(id));
  EXPECT_EQ(read_all(config), user);

  for (std::int64_t missing : {std::int64_t{0}, std::int64_t{-1}, id + 1}) {
    auto none = backups::restore_copy(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, backups::kNoCopyMessage) << missing;
  }
  write_all(folder() / (std::to_string(id) + ".copy"), "cut");
  auto damaged = backups::restore_copy(id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message, backups::kCopyUnreadableMessage);
  EXPECT_EQ(read_all(config), user);
}

TEST_F(clientconfigBackups, AChangeThatCannotBeCopiedFirstIsRefused) {
  write_all(config, "user");
  // The data folder cannot be made: a file stands where it would go.
  write_all(home.data() / "Velloro", "not a folder");
  auto written = write_file_atomically(config, "ours", kTempSuffix);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, backups::kCopyFailedMessage);
  auto removed = remove_client_file(config);
  ASSERT_FALSE(removed);
  EXPECT_EQ(read_all(config), "user");

  // A missing file needs no copy, so the write goes ahead.
  fs::remove(config);
  EXPECT_TRUE(write_file_atomically(config, "ours", kTempSuffix));
}

}  // namespace
}  // namespace tarnwick
