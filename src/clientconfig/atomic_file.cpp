/*
 * Replaces, removes and restores client configuration files, keeping a backup copy before each
 * change. New contents go to a temporary file beside the target and take its place in one commit.
 * A caller changing several files takes snapshots first and, if a later step fails, passes them to
 * restore_all. Restoring uses the same write and remove functions, so it makes backups too.
 */
#include "clientconfig/atomic_file.hpp"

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

Status replace_through_temporary(const std::filesystem::path& target, std::string_view contents,
                                 std::string_view suffix,
                                 const std::function<Status()>& before_replace) {
  // Links are resolved first, so the temporary lies beside the real file and the link itself is
  // not replaced.
  std::filesystem::path file = platform::final_file_path(target);
  std::filesystem::path temp = temporary_path(file, suffix);
  auto pending = platform::PendingReplace::write(file, temp, contents);
  // A leftover temporary can block creation. It is removed and the write tried once more; other
  // failures are reported at once.
  if (!pending && pending.error() == platform::ReplaceError::CreateTemp &&
      platform::remove_abandoned_temporary(temp)) {
    pending = platform::PendingReplace::write(file, temp, contents);
  }
  if (!pending) {
    if (pending.error() == platform::ReplaceError::CreateTemp) {
      return fail(std::string(kCreateTempMessage));
    }
    return fail(std::string(kReplaceMessage));
  }
  // Runs once the new contents are written but before the commit, so if it fails the target keeps
  // its old contents.
  if (auto ready = before_replace(); !ready) return ready;
  if (!pending->commit()) return fail(std::string(kReplaceMessage));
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
    // One failure doesn't stop the loop, so the remaining files are still restored. An empty list
    // counts as success.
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
