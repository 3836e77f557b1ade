#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fuzz_check.hpp"
#include "support/temp_dir.hpp"

namespace tarnwick::fuzz {

// One folder for the whole run (set TMPDIR to a memory file system to spare the disk the
// writer's flushes); each input starts from an empty folder.
inline const std::filesystem::path& fresh_folder() {
  static testing::TempDir root;
  static const std::filesystem::path folder = root.path() / "files";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// The names in a folder, to see that no temporary file stayed behind.
inline std::size_t entry_count(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

inline void require_private(const std::filesystem::path& file) {
  struct stat st {};
  fuzz::require(::stat(file.c_str(), &st) == 0, "written file is missing");
  fuzz::require((st.st_mode & 0777) == 0600, "written file is not owner-only");
}

}  // namespace tarnwick::fuzz
