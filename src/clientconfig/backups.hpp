#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// Copies of what the program overwrites: before a client file is replaced or deleted, its
// content is kept in the data folder unless the program wrote that content itself. The
// newest copies of each file are kept; older ones are removed. Several processes may use the
// folder at once: every change in it is made under a lock on the folder.
namespace tarnwick::backups {

inline constexpr std::size_t kKeptPerFile = 5;
inline constexpr std::string_view kCopyFailedMessage =
    "无法保存现有配置文件的副本，未做任何更改，请检查本机数据目录的访问权限。";
inline constexpr std::string_view kFolderNotPrivateMessage =
    "本机数据目录中的 Velloro/backups 不是只属于当前用户的文件夹（可能是文件或链接、属于其他用户"
    "或他人可以访问），为安全起见未做任何更改，请检查该文件夹。";
inline constexpr std::string_view kNoCopyMessage = "未找到该备份，请用 tarnwick-cli backups 查看。";
inline constexpr std::string_view kCopyUnreadableMessage = "无法读取该备份。";
inline constexpr std::string_view kForgetFailedMessage =
    "无法删除 Velloro/backups 中的副本，请检查该文件夹的访问权限。";

struct Copy {
  std::int64_t id = 0;
  std::string client;  // the files' client as the writer named it: "codex", "claude-code", …
  std::filesystem::path file;
  std::int64_t time = 0;  // seconds since 1970, UTC, as the record holds it
  std::uint64_t size = 0;
};

// Velloro/backups under the local application data folder.
std::optional<std::filesystem::path> backups_folder();

// Right before the program replaces or deletes the file: keeps a copy of its current content
// unless the file is absent, holds what the program last wrote there, or holds what the newest
// copy of it holds. Fails, and nothing may be changed, when a copy was needed but could not be
// kept, or when the folder is not private to the user.
// client: the kind of client the file belongs to, as the record names it.
Status keep_copy_before_change(const std::filesystem::path& file, std::string_view client);

// After the program wrote the file (contents) or deleted it (nullopt).
void remember_written(const std::filesystem::path& file, std::optional<std::string_view> contents);

// True when the program wrote the file and it no longer holds what was written (changed or
// removed by someone else); false when the program never wrote it or it is as it was left.
bool changed_since_written(const std::filesystem::path& file);

// Where the clients' files are now. Copies go back only there: a record naming any other path
// is neither listed nor restored.
using KnownFiles = std::vector<std::filesystem::path>;

// Every kept copy of a known file, newest first.
Result<std::vector<Copy>> list_copies(const KnownFiles& known);

// The copy with this id, as restore_copy would find it; it changes nothing.
Result<Copy> find_copy(std::int64_t id, const KnownFiles& known);

// Puts the copy with this id back into its file through the atomic writer. What the file holds
// now is kept first (unless the program wrote it), and the copy being put back is not pruned for
// it. The content put back is the user's: a later change keeps a copy of it again. Returns the
// copy put back.
Result<Copy> restore_copy(std::int64_t id, const KnownFiles& known);

// Deletes every copy and record in the folder (its lock file stays, another process may be
// waiting on it). Nothing to do when there is no folder; the folder's own checks apply.
Status forget_all_copies();

}  // namespace tarnwick::backups
