#include "clientconfig/atomic_file.hpp"

#include "base/paths.hpp"
#include "clientconfig/backups.hpp"
#include "platform/files.hpp"

namespace tarnwick {

// With suffix "tmp", "config.json" gives "config.tmp", "config" also gives "config.tmp", and
// ".env" gives ".env.tmp". The suffix must differ from the target's extension, or the result is
// the target itself.
std::filesystem::path temporary_path(const std::filesystem::path& target, std::string_view suffix) {
  std::filesystem::path::string_type name = target.filename().native();
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::filesystem::path::string_type::npos || dot == 0) {
    name.push_back('.');
  } else {
    name.resize(dot + 1);
  }
  name += std::filesystem::path(suffix).native();
  return target.parent_path() / name;
}

std::string temporary_in_use_message(const std::filesystem::path& temp) {
  return "临时配置文件 " + path_for_display(temp) + " 正由另一个程序写入，请稍后重试。";
}

std::string temporary_in_the_way_message(const std::filesystem::path& temp) {
  return "无法创建临时配置文件：" + path_for_display(temp) +
         " 处有一个无法自动移走的文件夹或文件，请移走后重试。";
}

namespace {

Failure replace_failure(platform::ReplaceError error) {
  switch (error) {
    case platform::ReplaceError::DiskFull:
      return fail(std::string(platform::kDiskFullMessage));
    case platform::ReplaceError::CreateTemp:
      return fail(std::string(kCreateTempMessage));
    case platform::ReplaceError::Write:
    case platform::ReplaceError::Replace:
      break;
  }
  return fail(std::string(kReplaceMessage));
}

}  // namespace

Status replace_through_temporary(const std::filesystem::path& target, std::string_view contents,
                                 std::string_view suffix,
                                 const std::function<Status()>& before_replace) {
  std::filesystem::path file = platform::final_file_path(target);
  std::filesystem::path temp = temporary_path(file, suffix);
  auto pending = platform::PendingReplace::write(file, temp, contents);
  if (!pending && pending.error() == platform::ReplaceError::CreateTemp) {
    switch (platform::remove_abandoned_temporary(temp)) {
      case platform::Leftover::Removed:
        pending = platform::PendingReplace::write(file, temp, contents);
        break;
      case platform::Leftover::Held:
        return fail(temporary_in_use_message(temp));
      case platform::Leftover::Refused:
        return fail(temporary_in_the_way_message(temp));
      case platform::Leftover::None:
        break;  // nothing in the way: the folder itself refuses
    }
  }
  if (!pending) return replace_failure(pending.error());
  if (auto ready = before_replace(); !ready) return ready;
  if (auto committed = pending->commit(); !committed) return replace_failure(committed.error());
  return {};
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                             std::string_view suffix, std::string_view client) {
  auto written = replace_through_temporary(
      target, contents, suffix, [&] { return backups::keep_copy_before_change(target, client); });
  // Recorded after success alone; a failed write must not pass for the file's current contents.
  if (written) backups::remember_written(target, contents);
  return written;
}

Result<FileSnapshot> take_snapshot(const std::filesystem::path& path, const SnapshotOwner& owner) {
  // A snapshot without bytes means there was no file, and restore_snapshot then removes what has
  // appeared since. An empty file has bytes of length zero and is written back empty.
  if (!platform::metadata_readable(path)) return FileSnapshot{};
  platform::FileRead file = platform::read_file(path, kMaxClientFileBytes);
  if (file.outcome == platform::ReadOutcome::TooLarge) return fail(std::string(kTooLargeMessage));
  if (file.outcome != platform::ReadOutcome::Ok) return fail(std::string(owner.unreadable));
  return FileSnapshot{std::move(file.bytes)};
}

Status restore_snapshot(const std::filesystem::path& path, const FileSnapshot& snapshot,
                        const SnapshotOwner& owner) {
  if (snapshot.bytes) {
    return write_file_atomically(path, *snapshot.bytes, kRestoreSuffix, owner.client);
  }
  if (!platform::metadata_readable(path)) return {};
  auto removed = remove_client_file(path, owner.client);
  if (!removed) return removed.error();
  if (*removed == platform::RemoveOutcome::Failed) return fail(std::string(owner.cleanup_failed));
  return {};
}

Result<platform::RemoveOutcome> remove_client_file(const std::filesystem::path& path,
                                                   std::string_view client) {
  // If the copy can't be kept, the file is not touched.
  if (auto kept = backups::keep_copy_before_change(path, client); !kept) return kept.error();
  // A linked file goes where it lies, as it was written; the link stays.
  auto outcome = platform::remove_file(platform::final_file_path(path));
  // nullopt records that no file is left at this path.
  if (outcome != platform::RemoveOutcome::Failed) backups::remember_written(path, std::nullopt);
  return outcome;
}

bool restore_all(std::span<const SnapshotEntry> entries, const SnapshotOwner& owner) {
  bool all = true;
  for (const auto& entry : entries) {
    if (!entry.written) continue;
    auto now = take_snapshot(entry.path, owner);
    // Unreadable now: whether it is still ours is unknown, so it is put back all the same.
    if (now && now->bytes != entry.written->bytes) continue;
    if (!restore_snapshot(entry.path, entry.snapshot, owner)) all = false;
  }
  return all;
}

std::string restored_message(std::string_view step_message) {
  std::string text(step_message);
  text += ' ';
  text += kRestoredSentence;
  return text;
}

std::string restore_failed_message(std::string_view step_message) {
  std::string text(step_message);
  text += ' ';
  text += kRestoreFailedSentence;
  return text;
}

}  // namespace tarnwick
