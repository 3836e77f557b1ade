#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/data_protection.hpp"
#include "platform/env.hpp"
#include "platform/fd_linux.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

// Stands in for DPAPI: a random per-user key, kept outside the store folder and readable only
// by its owner, seals each blob as nonce + secretbox.
namespace tarnwick::platform {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::optional<std::filesystem::path> key_folder() {
  if (auto cfg = get_env("XDG_CONFIG_HOME"); cfg && !cfg->empty() && cfg->front() == '/') {
    return std::filesystem::path(*cfg) / kDataFolderName;
  }
  auto home = profile_folder();
  if (!home) return std::nullopt;
  return *home / ".config" / kDataFolderName;
}

enum class KeyRead { Ok, Missing, Unusable, NotOurs };

// The outcome of getting the key, and the path at fault when it failed.
struct KeyState {
  KeyRead read = KeyRead::Unusable;
  std::filesystem::path where;
};

KeyRead read_key(const std::filesystem::path& file, Key& key) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return KeyRead::Missing;
    return errno == ELOOP ? KeyRead::NotOurs : KeyRead::Unusable;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return KeyRead::Unusable;
  // Another user's key would seal this user's secrets for them.
  if (st.st_uid != ::geteuid()) return KeyRead::NotOurs;
  // A key that others could read is no secret of this user's: taken back to owner-only.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return KeyRead::NotOurs;
  if (st.st_size != static_cast<off_t>(key.size())) return KeyRead::Unusable;
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return KeyRead::Unusable;
    got += static_cast<std::size_t>(n);
  }
  return KeyRead::Ok;
}

// Keys are made and replaced only under this lock.
Result<FileLock, FileLock::Error> lock_keys(const std::filesystem::path& folder,
                                            FileLock::Wait wait) {
  return FileLock::acquire(folder / "protection.lock", wait);
}

KeyState lock_refused(const std::filesystem::path& folder, FileLock::Error error) {
  return {error == FileLock::Error::NotOurs ? KeyRead::NotOurs : KeyRead::Unusable,
          folder / "protection.lock"};
}

// The key's folder, created when missing: the user's own and closed to others, or refused.
std::optional<KeyState> check_folder(const std::filesystem::path& folder) {
  if (!platform::create_directories(folder.parent_path()))
    return KeyState{KeyRead::Unusable, folder};
  switch (make_private_folder(folder)) {
    case FolderCheck::Private:
      return std::nullopt;
    case FolderCheck::NotOurs:
      return KeyState{KeyRead::NotOurs, folder};
    case FolderCheck::Failed:
      break;
  }
  return KeyState{KeyRead::Unusable, folder};
}

// A process killed while making the key leaves its temporary copy behind. The caller holds the
// key lock, so no copy here belongs to a process still at work.
void remove_left_over_key_copies(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    struct stat st {};
    if (name.starts_with("protection.key.") && name.ends_with(".tmp") &&
        ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(it->path().c_str());
    }
  }
}

// Writes a fresh key to a private temporary file of this process. Linked into place, it is made
// only when none exists yet (two processes racing agree on one key); renamed into place, it
// replaces an unusable one.
enum class Place { OnlyIfMissing, Replace };
bool make_key(const std::filesystem::path& folder, const std::filesystem::path& file, Place how) {
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  auto temp = folder / ("protection.key." + std::to_string(::getpid()) + ".tmp");
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = fd.valid() &&
            ::write(fd.get(), fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
            ::fsync(fd.get()) == 0;
  sodium_memzero(fresh.data(), fresh.size());
  if (fd.valid()) ok = fd.close_checked() && ok;
  if (ok && how == Place::OnlyIfMissing) {
    ok = ::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST;
  } else if (ok) {
    ok = ::rename(temp.c_str(), file.c_str()) == 0;
  }
  ::unlink(temp.c_str());
  return ok;
}

// Loads the key, making it on first use.
KeyState user_key(Key& key) {
  if (sodium_init() < 0) return {};
  auto folder = key_folder();
  if (!folder) return {};
  if (auto refused = check_folder(*folder)) return *refused;
  auto file = *folder / "protection.key";
  KeyRead r = read_key(file, key);
  if (r != KeyRead::Missing) {
    // Nobody is making a key while the lock is free: what copies lie here are leftovers.
    if (auto idle = lock_keys(*folder, FileLock::Wait::DontBlock)) {
      remove_left_over_key_copies(*folder);
    }
    return {r, file};
  }
  auto lock = lock_keys(*folder, FileLock::Wait::Block);
  if (!lock) return lock_refused(*folder, lock.error());
  remove_left_over_key_copies(*folder);
  r = read_key(file, key);
  if (r != KeyRead::Missing) return {r, file};
  if (!make_key(*folder, file, Place::OnlyIfMissing)) return {KeyRead::Unusable, file};
  return {read_key(file, key), file};
}

}  // namespace

std::optional<std::string> protect_bytes(std::string_view plain) {
  Key key;
  if (user_key(key).read != KeyRead::Ok) return std::nullopt;
  std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  int rc = crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                                 reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                 out, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return std::nullopt;
  return blob;
}

std::optional<std::string> unprotect_bytes(std::string_view blob) {
  if (blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  Key key;
  if (user_key(key).read != KeyRead::Ok) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plain(blob.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      in + crypto_secretbox_NONCEBYTES,
                                      blob.size() - crypto_secretbox_NONCEBYTES, in, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return std::nullopt;
  return plain;
}

std::optional<KeyProblem> key_problem() {
  Key key;
  KeyState state = user_key(key);
  sodium_memzero(key.data(), key.size());
  if (state.read == KeyRead::Ok) return std::nullopt;
  if (state.where.empty()) {
    auto folder = key_folder();
    if (!folder) return std::nullopt;
    state.where = *folder / "protection.key";
  }
  return KeyProblem{state.where, state.read == KeyRead::NotOurs};
}

// The box is authenticated: with the right key, only a damaged or foreign blob fails to open.
bool unopened_blob_is_damaged() {
  return true;
}

KeyReplaced replace_unusable_key() {
  if (sodium_init() < 0) return KeyReplaced::Failed;
  auto folder = key_folder();
  if (!folder || check_folder(*folder)) return KeyReplaced::Failed;
  auto file = *folder / "protection.key";
  // Two sign-ins at once replace the key once: the second finds the first one's key usable.
  auto lock = lock_keys(*folder, FileLock::Wait::Block);
  if (!lock) return KeyReplaced::Failed;
  remove_left_over_key_copies(*folder);
  Key key;
  KeyRead r = read_key(file, key);
  sodium_memzero(key.data(), key.size());
  // Another user's key, or one reached through a link, is refused, never replaced.
  if (r == KeyRead::Ok || r == KeyRead::NotOurs) {
    return r == KeyRead::Ok ? KeyReplaced::No : KeyReplaced::Failed;
  }
  if (!make_key(*folder, file, r == KeyRead::Missing ? Place::OnlyIfMissing : Place::Replace)) {
    return KeyReplaced::Failed;
  }
  return r == KeyRead::Missing ? KeyReplaced::No : KeyReplaced::Yes;
}

bool forget_key() {
  auto folder = key_folder();
  if (!folder) return false;
  struct stat st {};
  if (::lstat(folder->c_str(), &st) != 0) return errno == ENOENT;
  // The lock file stays: another process may be waiting on it, and it holds nothing.
  auto lock = lock_keys(*folder, FileLock::Wait::Block);
  if (!lock) return false;
  remove_left_over_key_copies(*folder);
  return remove_file(*folder / "protection.key") != RemoveOutcome::Failed;
}

}  // namespace tarnwick::platform
