#include "storage/store.hpp"

#include "platform/data_protection.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace tarnwick::store {

namespace {

constexpr const char* kNoFolder = "无法定位应用数据目录。";
constexpr const char* kUnreadable = "无法读取本机凭据。";
constexpr const char* kProtection = "Windows 凭据保护服务不可用。";
constexpr const char* kDamaged = "保存的本机凭据已损坏，请重新登录。";
constexpr const char* kEncode = "无法编码本机凭据。";
constexpr const char* kCreateFolder = "无法创建应用数据目录。";
constexpr const char* kSave = "无法保存加密凭据。";
constexpr const char* kClear = "无法清除本机凭据。";

// Linux names the key file that stands in for the service when it is the key that fails.
Failure protection_failure() {
  if (auto key = platform::unusable_key_file()) {
    return fail("无法使用本机密钥文件 " + key->string() + "，请重新登录。");
  }
  return fail(kProtection);
}

// Saves and deletes of every process of this user take turns, so that the one temporary name
// of a record is never in two writers' hands and a leftover one is known to be stale. When the
// folder holds no lock file and cannot take one, there is nothing stored to race over.
std::optional<platform::FileLock> lock_writes(const std::filesystem::path& folder) {
  return platform::FileLock::acquire(folder / "store.lock", platform::FileLock::Wait::Block);
}

}  // namespace

Result<std::filesystem::path> stored_file_path(std::string_view name) {
  auto base = platform::data_folder();
  if (!base) return fail(kNoFolder);
  return *base / (std::string(name) + ".bin");
}

Result<std::optional<std::string>> read_stored(std::string_view name) {
  auto path = stored_file_path(name);
  if (!path) return path.error();
  platform::FileRead file = platform::read_file(*path);
  if (file.outcome == platform::ReadOutcome::NotFound) return std::optional<std::string>();
  if (file.outcome != platform::ReadOutcome::Ok) return fail(kUnreadable);
  auto plain = platform::unprotect_bytes(file.bytes);
  if (!plain) return protection_failure();
  return std::optional<std::string>(std::move(*plain));
}

Status write_stored(std::string_view name, std::string_view plain) {
  auto path = stored_file_path(name);
  if (!path) return path.error();
  if (!platform::create_directories(path->parent_path(), true)) return fail(kCreateFolder);
  auto blob = platform::protect_bytes(plain);
  if (!blob) return protection_failure();
  auto turn = lock_writes(path->parent_path());
  if (!turn) return fail(kSave);
  // Replaced whole through a temporary file, so a crash or a full disk leaves the old record or
  // the new one, never a damaged one. Holding the turn, a temporary found here is a dead
  // writer's.
  auto temp = *path;
  temp += ".tmp";
  platform::remove_file(temp);
  if (!platform::replace_file_atomically(*path, temp, *blob)) return fail(kSave);
  return {};
}

Status delete_stored(std::string_view name) {
  auto path = stored_file_path(name);
  if (!path) return path.error();
  auto turn = lock_writes(path->parent_path());
  if (platform::remove_file(*path) == platform::RemoveOutcome::Failed) return fail(kClear);
  return {};
}

Status forget_all() {
  auto where = stored_file_path(kSession);
  if (!where) return where.error();
  std::filesystem::path folder = where->parent_path();
  if (platform::metadata_readable(folder)) {
    auto renewals = lock_session_renewal();
    auto turn = lock_writes(folder);
    if (!renewals || !turn) return fail(kClear);
    for (std::string_view name : {kSession, kCredentials, kProvisioning}) {
      auto file = folder / (std::string(name) + ".bin");
      auto temp = file;
      temp += ".tmp";
      if (platform::remove_file(file) == platform::RemoveOutcome::Failed ||
          platform::remove_file(temp) == platform::RemoveOutcome::Failed) {
        return fail(kClear);
      }
    }
  }
  if (!platform::forget_key()) return fail(kClear);
  return {};
}

Status renew_unusable_key() {
  if (auto where = stored_file_path(kSession); !where) return where.error();
  switch (platform::replace_unusable_key()) {
    case platform::KeyReplaced::No:
      return {};
    case platform::KeyReplaced::Failed:
      return protection_failure();
    case platform::KeyReplaced::Yes:
      break;
  }
  // What the old key sealed can never be opened again: those records are gone, not damaged.
  for (std::string_view name : {kSession, kCredentials, kProvisioning}) {
    if (auto deleted = delete_stored(name); !deleted) return deleted;
  }
  return {};
}

std::optional<platform::FileLock> lock_session_renewal() {
  auto path = stored_file_path(kSession);
  if (!path || !platform::create_directories(path->parent_path(), true)) return std::nullopt;
  return platform::FileLock::acquire(path->parent_path() / "session.lock",
                                     platform::FileLock::Wait::Block);
}

ordered_json encode(const Session& s) {
  ordered_json j;
  j["access_token"] = s.access_token;
  j["refresh_token"] = s.refresh_token ? ordered_json(*s.refresh_token) : ordered_json(nullptr);
  return j;
}

ordered_json encode(const SavedCredentials& c) {
  ordered_json j;
  j["email"] = c.email;
  j["password"] = c.password;
  return j;
}

ordered_json encode(const ProvisioningRecord& p) {
  ordered_json j;
  j["id"] = p.id;
  j["secret"] = p.secret;
  j["group_id"] = p.group_id ? ordered_json(*p.group_id) : ordered_json(nullptr);
  return j;
}

std::optional<Session> decode_session(const json& v) {
  RecordReader r(v, RecordReader::Duplicates::AnyMemberFails);
  Session s;
  s.access_token = r.required_string("access_token");
  s.refresh_token = r.optional_string("refresh_token");
  if (r.failed()) return std::nullopt;
  return s;
}

std::optional<SavedCredentials> decode_credentials(const json& v) {
  RecordReader r(v, RecordReader::Duplicates::AnyMemberFails);
  SavedCredentials c;
  c.email = r.required_string("email");
  c.password = r.required_string("password");
  if (r.failed()) return std::nullopt;
  return c;
}

Status save_record(std::string_view name, const ordered_json& record) {
  std::string text;
  try {
    text = record.dump();
  } catch (const std::exception&) {
    return fail(kEncode);
  }
  return write_stored(name, text);
}

template <class T>
Result<std::optional<T>> load_record(std::string_view name, RecordDecoder<T> decode) {
  auto plain = read_stored(name);
  if (!plain) return plain.error();
  if (!plain->has_value()) return std::optional<T>();
  auto parsed = parse_json_strict(**plain);
  std::optional<T> record = parsed ? decode(*parsed) : std::nullopt;
  if (!record) return fail(kDamaged);
  return record;
}

template Result<std::optional<Session>> load_record(std::string_view, RecordDecoder<Session>);
template Result<std::optional<SavedCredentials>> load_record(std::string_view,
                                                             RecordDecoder<SavedCredentials>);

Result<std::optional<Session>> load_session() {
  return load_record(kSession, &decode_session);
}

Result<std::optional<SavedCredentials>> load_credentials() {
  return load_record(kCredentials, &decode_credentials);
}

}  // namespace tarnwick::store
