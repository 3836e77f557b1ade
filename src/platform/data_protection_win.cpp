#include <windows.h>
// after windows.h
#include <dpapi.h>

#include <limits>
#include <memory>

#include "platform/data_protection.hpp"

namespace tarnwick::platform {

namespace {

struct LocalFreeDeleter {
  void operator()(BYTE* p) const { LocalFree(p); }
};

// Both calls: no description, no entropy, no prompt, never any UI; the default (user) scope.
template <class Call>
std::optional<std::string> transform(std::string_view input, Call call) {
  if (input.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(input.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB out{0, nullptr};
  BOOL ok = call(&in, &out);
  std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
  if (!ok) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The plain side of the exchange does not linger in freed memory.
  if (owned) SecureZeroMemory(out.pbData, out.cbData);
  return result;
}

}  // namespace

std::optional<std::string> protect_bytes(std::string_view plain) {
  return transform(plain, [](DATA_BLOB* in, DATA_BLOB* out) {
    return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
  });
}

std::optional<std::string> unprotect_bytes(std::string_view blob) {
  // An empty file is never a blob this user protected.
  if (blob.empty()) return std::nullopt;
  return transform(blob, [](DATA_BLOB* in, DATA_BLOB* out) {
    return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              out);
  });
}

// The service keeps its keys itself; there is no file of ours to name or replace.
std::optional<KeyProblem> key_problem() {
  return std::nullopt;
}

// DPAPI refuses a damaged blob and a broken service alike.
bool unopened_blob_is_damaged() {
  return false;
}

KeyReplaced replace_unusable_key() {
  return KeyReplaced::No;
}

bool forget_key() {
  return true;
}

}  // namespace tarnwick::platform
