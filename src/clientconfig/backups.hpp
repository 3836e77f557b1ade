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
// newest copies of each file are kept; older ones are removed.
namespace tarnwick::backups {

inline constexpr std::size_t kKeptPerFile = 5;
inline constexpr std::string_view kCopyFailedMessage =
    "无法保存现有配置文件的副本，未做任何更改，请检查本机数据目录的访问权限。";
inline constexpr std::string_view kNoCopyMessage = "未找到该备份，请用 tarnwick-cli backups 查看。";
inline constexpr std::string_view kCopyUnreadableMessage = "无法读取该备份。";

struct Copy {
  std::int64_t id = 0;
  std::string client;  // "codex", "claude-code" or "claude-desktop"
  std::filesystem::path file;
  std::int64_t time = 0;  // seconds since 1970, UTC
  std::uint64_t size = 0;
};

// Velloro/backups under the local application data folder.
std::optional<std::filesystem::path> backups_folder();

// Before the program replaces or deletes the file: keeps a copy of its current content unless
// the file is absent or holds what the program last wrote there. Fails, and nothing may be
// changed, when a copy was needed but could not be kept.
Status keep_copy_before_change(const std::filesystem::path& file);

// After the program wrote the file (contents) or deleted it (nullopt).
void remember_written(const std::filesystem::path& file, std::optional<std::string_view> contents);

// Every kept copy, newest first.
std::vector<Copy> list_copies();

// Puts the copy with this id back into its file through the atomic writer (so what the file
// holds now is kept first, unless the program wrote it). Returns the copy put back.
Result<Copy> restore_copy(std::int64_t id);

}  // namespace tarnwick::backups
