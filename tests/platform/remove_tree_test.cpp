#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

TEST(RemoveTree, RemovesEverythingInsideButNothingALinkLeadsTo) {
  testing::TempDir dir;
  fs::path outside = dir.path() / "outside";
  write_all(outside / "keep.txt", "theirs");
  fs::path tree = dir.path() / "tree";
  write_all(tree / "a.txt", "a");
  write_all(tree / "deep" / "er" / "b.txt", "b");
  fs::create_directory_symlink(outside, tree / "deep" / "to-folder");
  fs::create_symlink(outside / "keep.txt", tree / "to-file");
  fs::create_symlink(dir.path() / "nowhere", tree / "dangling");
  EXPECT_EQ(platform::remove_tree(tree), platform::RemoveOutcome::Removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_all(outside / "keep.txt"), "theirs");
  EXPECT_EQ(platform::remove_tree(tree), platform::RemoveOutcome::NotFound);
}

TEST(RemoveTree, APathThatIsALinkLosesOnlyTheLink) {
  testing::TempDir dir;
  write_all(dir.path() / "real" / "data", "x");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "profile");
  EXPECT_EQ(platform::remove_tree(dir.path() / "profile"), platform::RemoveOutcome::Removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "profile")));
  EXPECT_EQ(read_all(dir.path() / "real" / "data"), "x");
}

TEST(RemoveTree, WhatCannotBeRemovedIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
  testing::TempDir dir;
  write_all(dir.path() / "tree" / "locked" / "f", "x");
  ::chmod((dir.path() / "tree" / "locked").c_str(), 0500);
  EXPECT_EQ(platform::remove_tree(dir.path() / "tree"), platform::RemoveOutcome::Failed);
  ::chmod((dir.path() / "tree" / "locked").c_str(), 0700);
}

}  // namespace
}  // namespace tarnwick
