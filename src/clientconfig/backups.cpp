#include "clientconfig/backups.hpp"

#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "clientconfig/atomic_file.hpp"
#include "platform/digest.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tarnwick::backups {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockName = "lock";
constexpr std::string_view kTempEnding = ".tmp";

// A path as the records hold it: UTF-8 text when it is text, else the hex digits of its native
// code units (Linux paths are bytes and need not be UTF-8).
struct StoredPath {
  std::optional<std::string> text;
  std::string hex;
};

StoredPath stored_path(const fs::path& path) {
  StoredPath out;
  try {
    std::string utf8 = path_to_utf8(path);
    if (is_valid_utf8(utf8)) out.text = std::move(utf8);
  } catch (const std::exception&) {
    // A Windows name with a lone surrogate has no UTF-8 form; its code units are kept.
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto unit : path.native()) {
    auto value = static_cast<std::make_unsigned_t<fs::path::value_type>>(unit);
    for (int shift = static_cast<int>(sizeof value) * 8 - 4; shift >= 0; shift -= 4) {
      out.hex.push_back(kDigits[(value >> shift) & 0xF]);
    }
  }
  return out;
}

std::optional<fs::path> path_from_hex(std::string_view hex) {
  constexpr std::size_t width = sizeof(fs::path::value_type) * 2;
  if (hex.empty() || hex.size() % width != 0) return std::nullopt;
  fs::path::string_type native;
  for (std::size_t i = 0; i < hex.size(); i += width) {
    std::make_unsigned_t<fs::path::value_type> value = 0;
    for (char c : hex.substr(i, width)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = static_cast<decltype(value)>((value << 4) | static_cast<unsigned>(digit));
    }
    native.push_back(static_cast<fs::path::value_type>(value));
  }
  return fs::path(std::move(native));
}

fs::path copy_file(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".copy");
}
fs::path record_file(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".json");
}
// What the program last wrote to a file, as a digest, under a name derived from the path.
fs::path written_file(const fs::path& folder, const fs::path& file) {
  StoredPath key = stored_path(file);
  return folder / (platform::sha256_hex(key.text ? *key.text : key.hex) + ".written");
}

Status write_private(const fs::path& target, std::string_view bytes) {
  auto written =
      platform::replace_file_atomically(target, platform::unique_temporary(target), bytes);
  if (written) return {};
  if (written.error() == platform::ReplaceError::DiskFull) {
    return fail(std::string(platform::kDiskFullMessage));
  }
  return fail(std::string(kCopyFailedMessage));
}

// The backups folder, checked to be the user's own and locked against the other processes
// that may use it at the same moment, for as long as this object lives.
struct OpenFolder {
  fs::path path;
  platform::FileLock lock;
};

Status check_private(const fs::path& folder) {
  switch (platform::make_private_folder(folder)) {
    case platform::FolderCheck::Private:
      return {};
    case platform::FolderCheck::NotOurs:
      return fail(std::string(kFolderNotPrivateMessage));
    case platform::FolderCheck::Failed:
      break;
  }
  return fail(std::string(kCopyFailedMessage));
}

// Ids have at most 18 digits, so that one always fits the reader and the number after it too.
constexpr std::int64_t kLargestId = 999999999999999999;

std::optional<std::int64_t> id_of(const fs::path& name, std::string_view extension) {
  if (name.extension() != extension) return std::nullopt;
  std::string stem = name.stem().string();
  if (stem.empty() || stem.size() > 18 || stem.front() == '0') return std::nullopt;
  if (!std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(stem);
}

// Under the lock nobody is writing here, so a temporary file, or a copy without its record,
// was left by a process that was killed.
void remove_leftovers(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (p.filename().native().ends_with(fs::path(kTempEnding).native())) {
      leftovers.push_back(p);
    } else if (auto id = id_of(p.filename(), ".copy");
               id && !platform::metadata_readable(record_file(folder, *id))) {
      leftovers.push_back(p);
    }
  }
  for (const auto& p : leftovers) platform::remove_file(p);
}

Result<OpenFolder> open_folder() {
  auto folder = backups_folder();
  if (!folder) return fail(std::string(kCopyFailedMessage));
  if (!platform::create_directories(folder->parent_path().parent_path())) {
    return fail(std::string(kCopyFailedMessage));
  }
  // The store's folder and ours: a folder that others may enter, or a link planted in its
  // place, would let them read the copies or steer what is restored where.
  if (auto checked = check_private(folder->parent_path()); !checked) return checked.error();
  if (auto checked = check_private(*folder); !checked) return checked.error();
  auto lock = platform::FileLock::acquire(*folder / kLockName, platform::FileLock::Wait::Block);
  if (!lock && lock.error() == platform::FileLock::Error::NotOurs) {
    return fail(std::string(kFolderNotPrivateMessage));
  }
  if (!lock) return fail(std::string(kCopyFailedMessage));
  remove_leftovers(*folder);
  return OpenFolder{*folder, std::move(*lock)};
}

std::optional<Copy> read_record(const fs::path& path) {
  platform::FileRead read = platform::read_file(path, 64 * 1024);
  if (read.outcome != platform::ReadOutcome::Ok) return std::nullopt;
  auto value = parse_json_strict(read.bytes);
  if (!value || !value->is_object()) return std::nullopt;
  RecordReader r(*value);
  Copy copy;
  copy.id = r.required_int("id");
  copy.client = r.required_string("client");
  auto text = r.optional_string("file");
  auto hex = r.optional_string("file_bytes");
  copy.time = r.required_int("time");
  copy.size = r.required_uint("size");
  if (r.failed() || text.has_value() == hex.has_value()) return std::nullopt;
  if (text) {
    copy.file = path_from_utf8(*text);
  } else if (auto bytes = path_from_hex(*hex)) {
    copy.file = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  return copy;
}

// Every complete copy in the folder, known file or not, newest first.
std::vector<Copy> copies_in(const fs::path& folder) {
  std::vector<Copy> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto id = id_of(it->path().filename(), ".json");
    if (!id) continue;
    auto copy = read_record(it->path());
    // A record names its own file; one without its copy beside it is not offered.
    if (!copy || copy->id != *id) continue;
    if (!platform::metadata_readable(copy_file(folder, copy->id))) continue;
    out.push_back(std::move(*copy));
  }
  std::sort(out.begin(), out.end(), [](const Copy& a, const Copy& b) { return a.id > b.id; });
  return out;
}

bool is_known(const fs::path& file, const KnownFiles& known) {
  return std::find(known.begin(), known.end(), file) != known.end();
}

// The copy being put back and the one just made (numbered below a planted largest id) are never
// the ones dropped.
void drop_oldest(const fs::path& folder, const fs::path& file,
                 std::optional<std::int64_t> restoring, std::int64_t made) {
  std::size_t kept = 0;
  for (const auto& copy : copies_in(folder)) {
    if (copy.file != file || copy.id == restoring) continue;
    if (++kept <= kKeptPerFile || copy.id == made) continue;
    platform::remove_file(record_file(folder, copy.id));
    platform::remove_file(copy_file(folder, copy.id));
  }
}

// True when the newest copy of the file already holds these bytes.
bool newest_copy_holds(const fs::path& folder, const std::vector<Copy>& copies,
                       const fs::path& file, std::string_view bytes) {
  for (const auto& copy : copies) {
    if (copy.file != file) continue;
    if (copy.size != bytes.size()) return false;
    platform::FileRead held = platform::read_file(copy_file(folder, copy.id), kMaxClientFileBytes);
    return held.outcome == platform::ReadOutcome::Ok && held.bytes == bytes;
  }
  return false;
}

Status keep_copy(const fs::path& folder, const fs::path& file, std::string_view client,
                 std::string_view bytes, std::optional<std::int64_t> restoring) {
  auto copies = copies_in(folder);
  if (newest_copy_holds(folder, copies, file, bytes)) return {};
  // The folder is locked, so the next number is ours; a file of that name left by an older run
  // is stepped over, never overwritten. A copy with the largest id (planted or damaged: nobody
  // keeps that many) is passed over, so numbering goes on after the ones below it.
  auto taken = [&](std::int64_t id) {
    return platform::metadata_readable(record_file(folder, id)) ||
           platform::metadata_readable(copy_file(folder, id));
  };
  std::int64_t id = 1;
  for (const auto& copy : copies) {
    if (copy.id < kLargestId) {
      id = copy.id + 1;
      break;
    }
  }
  while (id <= kLargestId && taken(id)) ++id;
  if (id > kLargestId) {
    id = 1;
    while (taken(id)) ++id;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  StoredPath where = stored_path(file);
  ordered_json record;
  record["id"] = id;
  record["client"] = client;
  if (where.text) {
    record["file"] = *where.text;
  } else {
    record["file_bytes"] = where.hex;
  }
  record["time"] = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  record["size"] = bytes.size();
  if (auto kept = write_private(copy_file(folder, id), bytes); !kept) return kept;
  if (auto recorded = write_private(record_file(folder, id), record.dump()); !recorded) {
    platform::remove_file(copy_file(folder, id));  // made by this process just now
    return recorded;
  }
  drop_oldest(folder, file, restoring, id);
  return {};
}

// The file's current content; nullopt when it has none to lose.
Result<std::optional<std::string>> current_content(const fs::path& file) {
  // Only a file has content to lose; anything else in its place makes the change itself fail.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::optional<std::string>();
  platform::FileRead current = platform::read_file(file, kMaxClientFileBytes);
  if (current.outcome == platform::ReadOutcome::NotFound) return std::optional<std::string>();
  if (current.outcome == platform::ReadOutcome::TooLarge) {
    return fail(std::string(kTooLargeMessage));
  }
  if (current.outcome != platform::ReadOutcome::Ok) return fail(std::string(kCopyFailedMessage));
  return std::optional<std::string>(std::move(current.bytes));
}

// Keeps the content unless the program wrote it there itself.
Status keep_copy_in(const OpenFolder& folder, const fs::path& file, std::string_view client,
                    std::string_view bytes, std::optional<std::int64_t> restoring) {
  platform::FileRead written = platform::read_file(written_file(folder.path, file), 1024);
  std::string digest = platform::sha256_hex(bytes);
  if (written.outcome == platform::ReadOutcome::Ok && !digest.empty() && written.bytes == digest) {
    return {};
  }
  return keep_copy(folder.path, file, client, bytes, restoring);
}

}  // namespace

std::optional<fs::path> backups_folder() {
  auto data = platform::data_folder();
  if (!data) return std::nullopt;
  return *data / "backups";
}

Status keep_copy_before_change(const fs::path& file, std::string_view client) {
  auto content = current_content(file);
  if (!content) return content.error();
  if (!*content) return {};
  auto folder = open_folder();
  if (!folder) return folder.error();
  return keep_copy_in(*folder, file, client, **content, std::nullopt);
}

void remember_written(const fs::path& file, std::optional<std::string_view> contents) {
  // Losing this note only means the program's own content is copied once more.
  auto folder = open_folder();
  if (!folder) return;
  fs::path note = written_file(folder->path, file);
  std::string digest = contents ? platform::sha256_hex(*contents) : std::string();
  if (digest.empty()) {
    platform::remove_file(note);
    return;
  }
  (void)write_private(note, digest);
}

bool changed_since_written(const fs::path& file) {
  auto folder = backups_folder();
  if (!folder) return false;
  platform::FileRead written = platform::read_file(written_file(*folder, file), 1024);
  if (written.outcome != platform::ReadOutcome::Ok) return false;
  platform::FileRead current = platform::read_file(file, kMaxClientFileBytes);
  // gone, or grown past what a client file may hold: not what the program left there
  if (current.outcome != platform::ReadOutcome::Ok) return true;
  return platform::sha256_hex(current.bytes) != written.bytes;
}

Result<std::vector<Copy>> list_copies(const KnownFiles& known) {
  // Looking makes nothing: without a folder there are no copies.
  if (auto path = backups_folder(); !path || !platform::metadata_readable(*path)) {
    return std::vector<Copy>{};
  }
  auto folder = open_folder();
  if (!folder) return folder.error();
  std::vector<Copy> out;
  for (auto& copy : copies_in(folder->path)) {
    if (is_known(copy.file, known)) out.push_back(std::move(copy));
  }
  return out;
}

namespace {

Result<Copy> find_in(const OpenFolder& folder, std::int64_t id, const KnownFiles& known) {
  auto copy = read_record(record_file(folder.path, id));
  if (!copy || copy->id != id || !is_known(copy->file, known)) {
    return fail(std::string(kNoCopyMessage));
  }
  return std::move(*copy);
}

Result<OpenFolder> open_existing_folder(std::int64_t id) {
  if (auto path = backups_folder(); id < 1 || !path || !platform::metadata_readable(*path)) {
    return fail(std::string(kNoCopyMessage));
  }
  return open_folder();
}

}  // namespace

Result<Copy> find_copy(std::int64_t id, const KnownFiles& known) {
  auto folder = open_existing_folder(id);
  if (!folder) return folder.error();
  return find_in(*folder, id, known);
}

Result<Copy> restore_copy(std::int64_t id, const KnownFiles& known) {
  auto folder = open_existing_folder(id);
  if (!folder) return folder.error();
  auto copy = find_in(*folder, id, known);
  if (!copy) return copy.error();
  platform::FileRead bytes = platform::read_file(copy_file(folder->path, id), kMaxClientFileBytes);
  if (bytes.outcome == platform::ReadOutcome::NotFound) return fail(std::string(kNoCopyMessage));
  if (bytes.outcome != platform::ReadOutcome::Ok || bytes.bytes.size() != copy->size) {
    return fail(std::string(kCopyUnreadableMessage));
  }
  // The client may have removed its folder since; the file goes back where it was.
  platform::create_directories(copy->file.parent_path());
  auto written =
      replace_through_temporary(copy->file, bytes.bytes, kRestoreSuffix, [&]() -> Status {
        auto content = current_content(copy->file);
        if (!content) return content.error();
        if (!*content) return {};
        // What is there now belongs to the same client as the copy going back.
        return keep_copy_in(*folder, copy->file, copy->client, **content, id);
      });
  if (!written) return written.error();
  // What was put back is the user's content, not the program's: no note that would spare it.
  platform::remove_file(written_file(folder->path, copy->file));
  return *copy;
}

Status forget_all_copies() {
  auto folder = backups_folder();
  if (!folder) return fail(std::string(kForgetFailedMessage));
  if (!platform::metadata_readable(*folder)) return {};
  // Under the folder's lock no other process is keeping or putting back a copy meanwhile.
  auto open = open_folder();
  if (!open) return open.error();
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(open->path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kLockName) entries.push_back(it->path());
  }
  if (ec) return fail(std::string(kForgetFailedMessage));
  for (const auto& entry : entries) {
    if (platform::remove_tree(entry) == platform::RemoveOutcome::Failed) {
      return fail(std::string(kForgetFailedMessage));
    }
  }
  return {};
}

}  // namespace tarnwick::backups
