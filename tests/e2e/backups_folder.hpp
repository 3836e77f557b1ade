#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/temp_dir.hpp"

// What the end-to-end tests check in the copies folder that tarnwick-cli processes share.
namespace tarnwick::testing {

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The bytes of every complete copy (one with its record) of a file.
inline std::vector<std::string> copies_of(const std::filesystem::path& backups,
                                          const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(backups, ec)) {
    if (e.path().extension() != ".json") continue;
    auto record = parse_json_strict(read_all(e.path()));
    if (!record || !record->is_object() || !record->contains("file")) continue;
    if ((*record)["file"] != file.string()) continue;
    auto copy = e.path();
    copy.replace_extension(".copy");
    if (std::filesystem::exists(copy)) out.push_back(read_all(copy));
  }
  return out;
}

// The user's own content is in the file or among its copies.
inline void expect_kept(const std::filesystem::path& backups, const std::filesystem::path& file,
                        const std::string& users, const std::string& when) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && read_all(file) == users) return;
  auto copies = copies_of(backups, file);
  EXPECT_NE(std::find(copies.begin(), copies.end(), users), copies.end())
      << when << ": the user's " << file << " is neither in its place nor among the copies";
}

// Every copy has its record and every record its copy of the recorded size, all owner-only,
// and nothing else is there but the notes and the lock file.
inline void expect_backups_whole(const std::filesystem::path& backups) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(backups, ec)) {
    const auto& p = e.path();
    EXPECT_EQ(file_mode(p), 0600u) << p;
    auto other = p;
    if (p.extension() == ".copy") {
      EXPECT_TRUE(std::filesystem::exists(other.replace_extension(".json")))
          << "a copy without record: " << p;
    } else if (p.extension() == ".json") {
      auto record = parse_json_strict(read_all(p));
      ASSERT_TRUE(record && record->is_object()) << p;
      ASSERT_TRUE(std::filesystem::exists(other.replace_extension(".copy")))
          << "a record without copy: " << p;
      EXPECT_EQ(std::filesystem::file_size(other), (*record)["size"].get<std::uint64_t>()) << p;
    } else {
      EXPECT_TRUE(p.extension() == ".written" || p.filename() == "lock") << "left behind: " << p;
    }
  }
}

}  // namespace tarnwick::testing
