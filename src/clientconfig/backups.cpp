#include "clientconfig/backups.hpp"

#include <algorithm>
#include <chrono>

#include "base/json.hpp"
#include "clientconfig/atomic_file.hpp"
#include "platform/digest.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tarnwick::backups {

namespace {

namespace fs = std::filesystem;

std::string utf8_of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_of(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Which client a file belongs to, from where the writers keep it.
std::string client_of(const fs::path& file) {
  fs::path parent = file.parent_path().filename();
  if (parent == ".codex") return "codex";
  if (parent == "configLibrary") return "claude-desktop";
  return "claude-code";
}

fs::path copy_file(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".copy");
}
fs::path record_file(const fs::path& folder, std::int64_t id) {
  return folder / (std::to_string(id) + ".json");
}
// What the program last wrote to a file, as a digest, under a name derived from the path.
fs::path written_file(const fs::path& folder, const fs::path& file) {
  return folder / (platform::sha256_hex(utf8_of(file)) + ".written");
}

// Our own files in the data folder: a stale temporary from an interrupted run is ours to remove.
bool write_private(const fs::path& target, std::string_view bytes) {
  fs::path temp = target;
  temp += ".tmp";
  platform::remove_file(temp);
  return platform::replace_file_atomically(target, temp, bytes).ok();
}

std::optional<fs::path> ready_folder() {
  auto folder = backups_folder();
  if (!folder) return std::nullopt;
  if (!platform::create_directories(folder->parent_path(), true)) return std::nullopt;
  if (!platform::create_directories(*folder, true)) return std::nullopt;
  return folder;
}

std::optional<Copy> read_record(const fs::path& path) {
  platform::FileRead read = platform::read_file(path);
  if (read.outcome != platform::ReadOutcome::Ok) return std::nullopt;
  auto value = parse_json_strict(read.bytes);
  if (!value || !value->is_object()) return std::nullopt;
  RecordReader r(*value);
  Copy copy;
  copy.id = r.required_int("id");
  copy.client = r.required_string("client");
  copy.file = path_of(r.required_string("file"));
  copy.time = r.required_int("time");
  copy.size = r.required_uint("size");
  if (r.failed()) return std::nullopt;
  return copy;
}

std::vector<Copy> copies_in(const fs::path& folder) {
  std::vector<Copy> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto copy = read_record(it->path());
    // A record names its own file; one without its copy beside it is not offered.
    if (!copy || it->path() != record_file(folder, copy->id)) continue;
    if (!platform::metadata_readable(copy_file(folder, copy->id))) continue;
    out.push_back(std::move(*copy));
  }
  std::sort(out.begin(), out.end(), [](const Copy& a, const Copy& b) { return a.id > b.id; });
  return out;
}

void drop_oldest(const fs::path& folder, const fs::path& file) {
  std::size_t kept = 0;
  for (const auto& copy : copies_in(folder)) {
    if (copy.file != file || ++kept <= kKeptPerFile) continue;
    platform::remove_file(record_file(folder, copy.id));
    platform::remove_file(copy_file(folder, copy.id));
  }
}

Status keep_copy(const fs::path& folder, const fs::path& file, std::string_view bytes) {
  auto copies = copies_in(folder);
  std::int64_t id = copies.empty() ? 1 : copies.front().id + 1;
  // Another process may have taken an id meanwhile; its files are never overwritten.
  while (platform::metadata_readable(record_file(folder, id)) ||
         platform::metadata_readable(copy_file(folder, id))) {
    ++id;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  ordered_json record;
  record["id"] = id;
  record["client"] = client_of(file);
  record["file"] = utf8_of(file);
  record["time"] = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  record["size"] = bytes.size();
  if (!write_private(copy_file(folder, id), bytes) ||
      !write_private(record_file(folder, id), record.dump())) {
    platform::remove_file(copy_file(folder, id));
    return fail(std::string(kCopyFailedMessage));
  }
  drop_oldest(folder, file);
  return {};
}

}  // namespace

std::optional<fs::path> backups_folder() {
  auto local = platform::local_app_data_folder();
  if (!local) return std::nullopt;
  return *local / "Velloro" / "backups";
}

Status keep_copy_before_change(const fs::path& file) {
  // Only a file has content to lose; anything else in its place makes the change itself fail.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  platform::FileRead current = platform::read_file(file);
  if (current.outcome == platform::ReadOutcome::NotFound) return {};
  if (current.outcome != platform::ReadOutcome::Ok) return fail(std::string(kCopyFailedMessage));
  auto folder = ready_folder();
  if (!folder) return fail(std::string(kCopyFailedMessage));
  platform::FileRead written = platform::read_file(written_file(*folder, file));
  std::string digest = platform::sha256_hex(current.bytes);
  if (written.outcome == platform::ReadOutcome::Ok && !digest.empty() && written.bytes == digest) {
    return {};
  }
  return keep_copy(*folder, file, current.bytes);
}

void remember_written(const fs::path& file, std::optional<std::string_view> contents) {
  // Losing this note only means the program's own content is copied once more.
  auto folder = ready_folder();
  if (!folder) return;
  fs::path note = written_file(*folder, file);
  if (!contents) {
    platform::remove_file(note);
    return;
  }
  std::string digest = platform::sha256_hex(*contents);
  if (digest.empty()) {
    platform::remove_file(note);
    return;
  }
  write_private(note, digest);
}

std::vector<Copy> list_copies() {
  auto folder = backups_folder();
  if (!folder) return {};
  return copies_in(*folder);
}

Result<Copy> restore_copy(std::int64_t id) {
  auto folder = backups_folder();
  if (!folder || id < 1) return fail(std::string(kNoCopyMessage));
  auto copy = read_record(record_file(*folder, id));
  if (!copy || copy->id != id) return fail(std::string(kNoCopyMessage));
  platform::FileRead bytes = platform::read_file(copy_file(*folder, id));
  if (bytes.outcome == platform::ReadOutcome::NotFound) return fail(std::string(kNoCopyMessage));
  if (bytes.outcome != platform::ReadOutcome::Ok || bytes.bytes.size() != copy->size) {
    return fail(std::string(kCopyUnreadableMessage));
  }
  // The client may have removed its folder since; the file goes back where it was.
  platform::create_directories(copy->file.parent_path());
  if (auto written = write_file_atomically(copy->file, bytes.bytes, kRestoreSuffix); !written) {
    return written.error();
  }
  return *copy;
}

}  // namespace tarnwick::backups
