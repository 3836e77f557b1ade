#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick::platform {

enum class ReadOutcome { Ok, NotFound, Failed, TooLarge };
struct FileRead {
  ReadOutcome outcome;
  std::string bytes;
};
// Reads a whole file. NotFound only when the file (or a folder on its path) does not exist;
// TooLarge, before anything is read, when it holds more than max_bytes.
FileRead read_file(const std::filesystem::path& path, std::uint64_t max_bytes = UINT64_MAX);

// True when the file's metadata can be read (it exists and is reachable).
bool metadata_readable(const std::filesystem::path& path);

// Creates the folder and any missing parents; an existing folder is fine. Folders created for
// private data get owner-only access on Linux.
bool create_directories(const std::filesystem::path& path, bool owner_only = false);

enum class RemoveOutcome { Removed, NotFound, Failed };
// NotFound when the file (or a folder on its path) does not exist.
RemoveOutcome remove_file(const std::filesystem::path& path);

// Removes the folder and all it holds, or the file or link at the path, never following a link:
// a link met on the way is removed as a link, and nothing it points to is touched. NotFound when
// nothing is there; Failed when something stayed.
RemoveOutcome remove_tree(const std::filesystem::path& path);

// Removes the path when it is a regular file itself (not a link or folder) last modified more
// than min_age ago. True when it was removed.
bool remove_stale_file(const std::filesystem::path& path, std::chrono::seconds min_age);

enum class Leftover {
  Removed,  // nothing is in the way any more
  Held,     // a live writer's temporary file
  Refused,  // something that cannot be removed safely (a folder with content, say)
  None,     // nothing was there to remove
};
// Clears the temporary's name for a new writer (see PendingReplace): a regular file whose
// writer is gone, and a link, FIFO or empty folder planted there (no writer makes those), are
// removed; a temporary that a live writer holds stays.
Leftover remove_abandoned_temporary(const std::filesystem::path& temp);

enum class FolderCheck {
  Private,  // a real folder of the current user that nobody else may enter (fixed if need be)
  NotOurs,  // a link, not a folder, another user's, or open to others and not ours to change
  Failed,   // it could not be created or examined
};
// Creates the folder (owner-only) when it is missing and checks that it is private to the
// current user; on Linux a folder of ours that others may enter is narrowed to 0700.
FolderCheck make_private_folder(const std::filesystem::path& folder);

// True when both paths name the same existing folder, as the system resolves them: trailing
// separators, letter case where the file system ignores it, links, and on Windows %VAR% in the
// text and 8.3 names. False when either is missing.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The file that writing the path replaces: on Linux the end of its chain of symbolic links, so
// that a linked dotfile is updated where it lies and the link is kept; on Windows the path.
std::filesystem::path final_file_path(const std::filesystem::path& path);

enum class ReplaceError {
  CreateTemp,  // the temporary file could not be created exclusively (it may already exist)
  Write,       // writing or flushing the temporary file failed; it has been removed
  Replace,     // moving it over the target failed; it has been removed
  DiskFull,    // the disk or the user's quota is full (at any step); the target is untouched
};

// The one text for ReplaceError::DiskFull, wherever a file is written.
inline constexpr std::string_view kDiskFullMessage = "磁盘空间不足，请释放磁盘空间后重试。";
// A new temporary file beside the target holding the whole new content, flushed to disk and
// waiting to take the target's place. Its writer holds a lock on it for as long as it exists
// under its name (an flock on Linux, on Windows an open handle that shares no delete access), so
// one whose lock can be taken was left by a writer that died. The destructor only cleans up: an
// uncommitted temporary is removed.
class PendingReplace {
 public:
  // Creates the temporary exclusively (owner-only on Linux), writes and flushes it.
  static Result<PendingReplace, ReplaceError> write(const std::filesystem::path& target,
                                                    const std::filesystem::path& temp,
                                                    std::string_view bytes);
  // Writes the content again from the start, in place of what write put there: a temporary
  // written first to hold room on the disk then holds the real content without asking for more
  // (unless it is longer).
  Result<void, ReplaceError> rewrite(std::string_view bytes);
  // Puts the temporary in the target's place in one step; the target holds its old or its new
  // content at every moment. Once only.
  Result<void, ReplaceError> commit();

  PendingReplace(PendingReplace&&) noexcept;
  PendingReplace& operator=(PendingReplace&&) noexcept;
  ~PendingReplace();

  struct Native;

 private:
  explicit PendingReplace(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// A temporary name beside the target ("<name>.<salt>-<n>.tmp") that no other writer, in this
// process or another, is given.
std::filesystem::path unique_temporary(const std::filesystem::path& target);

// PendingReplace::write and commit in one.
Result<void, ReplaceError> replace_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view bytes);

}  // namespace tarnwick::platform
