#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::platform {

enum class ReadOutcome { Ok, NotFound, Failed };
struct FileRead {
  ReadOutcome outcome;
  std::string bytes;
};
// Reads a whole file. NotFound only when the file (or a folder on its path) does not exist.
FileRead read_file(const std::filesystem::path& path);

// True when the file's metadata can be read (it exists and is reachable).
bool metadata_readable(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is fine. Folders created for
// private data get owner-only access on Linux.
bool create_directories(const std::filesystem::path& path, bool owner_only = false);

enum class RemoveOutcome { Removed, NotFound, Failed };
// NotFound when the file (or a folder on its path) does not exist.
RemoveOutcome remove_file(const std::filesystem::path& path);

// Removes the path when it is a regular file itself (not a link or folder) last modified more
// than min_age ago. True when it was removed.
bool remove_stale_file(const std::filesystem::path& path, std::chrono::seconds min_age);

// The file that writing the path replaces: on Linux the end of its chain of symbolic links, so
// that a linked dotfile is updated where it lies and the link is kept; on Windows the path.
std::filesystem::path final_file_path(const std::filesystem::path& path);

enum class ReplaceError {
  CreateTemp,  // the temporary file could not be created exclusively (it may already exist)
  Write,       // writing or flushing the temporary file failed; it has been removed
  Replace,     // moving it over the target failed; it has been removed
};
// Writes bytes to a new temporary file (created exclusively, owner-only on Linux), flushes it
// to disk and puts it in the target's place in one step, so the target holds its old or its new
// content at every moment.
Result<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes);

}  // namespace tarnwick::platform
