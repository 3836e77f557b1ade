#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/data_protection.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

// Stands in for DPAPI: a random per-user key, kept outside the store folder and readable only
// by its owner, seals each blob as nonce + secretbox.
namespace tarnwick::platform {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::optional<std::filesystem::path> key_folder() {
  if (auto cfg = get_env("XDG_CONFIG_HOME"); cfg && !cfg->empty() && cfg->front() == '/') {
    return std::filesystem::path(*cfg) / "Velloro";
  }
  auto home = profile_folder();
  if (!home) return std::nullopt;
  return *home / ".config" / "Velloro";
}

bool read_key(const std::filesystem::path& file, Key& key) {
  FileRead r = read_file(file);
  if (r.outcome != ReadOutcome::Ok || r.bytes.size() != key.size()) return false;
  std::copy(r.bytes.begin(), r.bytes.end(), key.begin());
  sodium_memzero(r.bytes.data(), r.bytes.size());
  return true;
}

// A process killed while making the key leaves its temporary copy behind. One untouched for a
// minute belongs to no process still at work.
void remove_left_over_key_copies(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("protection.key.") && name.ends_with(".tmp")) {
      remove_stale_file(it->path(), std::chrono::seconds(60));
    }
  }
}

// Loads the key, making it on first use. Two processes racing here agree on one key: the new
// key is written to a private temporary file and linked into place only if none exists yet.
bool user_key(Key& key) {
  if (sodium_init() < 0) return false;
  auto folder = key_folder();
  if (!folder) return false;
  auto file = *folder / "protection.key";
  remove_left_over_key_copies(*folder);
  if (read_key(file, key)) return true;
  if (!create_directories(*folder, true)) return false;
  ::chmod(folder->c_str(), 0700);

  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  auto temp = *folder / ("protection.key." + std::to_string(::getpid()) + ".tmp");
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST;
  ::unlink(temp.c_str());
  sodium_memzero(fresh.data(), fresh.size());
  return ok && read_key(file, key);
}

}  // namespace

std::optional<std::string> protect_bytes(std::string_view plain) {
  Key key;
  if (!user_key(key)) return std::nullopt;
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
  if (!user_key(key)) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string plain(blob.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      in + crypto_secretbox_NONCEBYTES,
                                      blob.size() - crypto_secretbox_NONCEBYTES, in, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return std::nullopt;
  return plain;
}

}  // namespace tarnwick::platform
