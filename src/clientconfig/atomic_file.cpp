#include "clientconfig/atomic_file.hpp"

#include "clientconfig/backups.hpp"
#include "platform/files.hpp"

namespace tarnwick {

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

namespace {

// These writes take milliseconds: a temporary file untouched for a minute was left by a write
// that was killed, and would otherwise block every later write of its target.
constexpr std::chrono::seconds kLeftOverAge{60};

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                             std::string_view suffix) {
  if (auto kept = backups::keep_copy_before_change(target); !kept) return kept;
  std::filesystem::path file = platform::final_file_path(target);
  std::filesystem::path temp = temporary_path(file, suffix);
  auto replaced = platform::replace_file_atomically(file, temp, contents);
  if (!replaced && replaced.error() == platform::ReplaceError::CreateTemp &&
      platform::remove_stale_file(temp, kLeftOverAge)) {
    replaced = platform::replace_file_atomically(file, temp, contents);
  }
  if (replaced) {
    backups::remember_written(target, contents);
    return {};
  }
  if (replaced.error() == platform::ReplaceError::CreateTemp) {
    return fail(std::string(kCreateTempMessage));
  }
  return fail(std::string(kReplaceMessage));
}

Result<FileSnapshot> take_snapshot(const std::filesystem::path& path) {
  if (!platform::metadata_readable(path)) return FileSnapshot{};
  platform::FileRead file = platform::read_file(path);
  if (file.outcome != platform::ReadOutcome::Ok) return fail(std::string(kSnapshotReadMessage));
  return FileSnapshot{std::move(file.bytes)};
}

Status restore_snapshot(const std::filesystem::path& path, const FileSnapshot& snapshot) {
  if (snapshot.bytes) return write_file_atomically(path, *snapshot.bytes, kRestoreSuffix);
  if (!platform::metadata_readable(path)) return {};
  auto removed = remove_client_file(path);
  if (!removed) return removed.error();
  if (*removed == platform::RemoveOutcome::Failed) return fail(std::string(kCleanupMessage));
  return {};
}

Result<platform::RemoveOutcome> remove_client_file(const std::filesystem::path& path) {
  if (auto kept = backups::keep_copy_before_change(path); !kept) return kept.error();
  // A linked file goes where it lies, as it was written; the link stays.
  auto outcome = platform::remove_file(platform::final_file_path(path));
  if (outcome != platform::RemoveOutcome::Failed) backups::remember_written(path, std::nullopt);
  return outcome;
}

bool restore_all(std::span<const SnapshotEntry> entries) {
  bool all = true;
  for (const auto& entry : entries) {
    if (!restore_snapshot(entry.path, entry.snapshot)) all = false;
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
