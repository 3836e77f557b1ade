#include "clientcontrol/desktop_entries_linux.hpp"

#include <algorithm>
#include <set>

#include "platform/env.hpp"
#include "platform/folders.hpp"

namespace tarnwick::desktop {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

std::vector<fs::path> application_folders() {
  std::vector<fs::path> folders;
  if (auto data_home = platform::local_app_data_folder()) {
    folders.push_back(*data_home / "applications");
  }
  std::string dirs = platform::get_env("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string_view dir(dirs.data() + start, end - start);
    // XDG ignores relative entries of its search paths.
    if (dir.starts_with('/')) folders.push_back(fs::path(dir) / "applications");
    start = end + 1;
  }
  return folders;
}

// Entries of one folder, subfolders included: "a/b.desktop" has the ID "a-b".
std::vector<EntryFile> entries_in(const fs::path& folder) {
  std::vector<EntryFile> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code type_ec;
    if (path.extension() != ".desktop" || !it->is_regular_file(type_ec)) continue;
    std::string id = path.lexically_relative(folder).replace_extension().generic_string();
    std::replace(id.begin(), id.end(), '/', '-');
    found.push_back({std::move(id), path});
  }
  std::sort(found.begin(), found.end(),
            [](const EntryFile& a, const EntryFile& b) { return a.id < b.id; });
  return found;
}

}  // namespace

std::vector<EntryFile> list_entry_files() {
  std::vector<EntryFile> all;
  std::set<std::string> seen;
  for (const fs::path& folder : application_folders()) {
    for (EntryFile& entry : entries_in(folder)) {
      if (seen.insert(entry.id).second) all.push_back(std::move(entry));
    }
  }
  return all;
}

std::optional<fs::path> find_entry_file(std::string_view id) {
  for (EntryFile& entry : list_entry_files()) {
    if (entry.id == id) return std::move(entry.path);
  }
  return std::nullopt;
}

std::string entry_id_of(std::string_view app_id) {
  return std::string(app_id.substr(0, app_id.find('!')));
}

GKeyFilePtr load_key_file(const fs::path& path, GErrorPtr& error) {
  GKeyFilePtr file(g_key_file_new());
  GError* raw = nullptr;
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw)) {
    error.reset(raw);
    return nullptr;
  }
  return file;
}

bool is_application(GKeyFile* file) {
  GCharPtr start(g_key_file_get_start_group(file));
  if (!start || std::string_view(start.get()) != kGroup) return false;
  GCharPtr type(g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
  if (!type || std::string_view(type.get()) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) return false;
  return !g_key_file_get_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
}

std::optional<std::string> entry_name(GKeyFile* file) {
  GCharPtr name(g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr));
  if (!name) return std::nullopt;
  return std::string(name.get());
}

std::optional<fs::path> entry_program(GKeyFile* file) {
  GCharPtr exec(g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  if (!exec) return std::nullopt;
  gchar** raw_argv = nullptr;
  if (!g_shell_parse_argv(exec.get(), nullptr, &raw_argv, nullptr)) return std::nullopt;
  GStrvPtr argv(raw_argv);
  fs::path program(argv.get()[0]);
  if (program.is_absolute()) return program;
  GCharPtr found(g_find_program_in_path(argv.get()[0]));
  if (!found) return std::nullopt;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(found.get()), ec);
  if (ec) return std::nullopt;
  return absolute;
}

}  // namespace tarnwick::desktop
