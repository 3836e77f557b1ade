#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "platform/digest.hpp"

namespace tarnwick::platform {

namespace {

class AlgorithmHandle {
 public:
  AlgorithmHandle() {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      h_ = nullptr;
    }
  }
  ~AlgorithmHandle() {
    if (h_) ::BCryptCloseAlgorithmProvider(h_, 0);
  }
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
  BCRYPT_ALG_HANDLE get() const { return h_; }

 private:
  BCRYPT_ALG_HANDLE h_ = nullptr;
};

class HashHandle {
 public:
  explicit HashHandle(BCRYPT_ALG_HANDLE alg) {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0))) h_ = nullptr;
  }
  ~HashHandle() {
    if (h_) ::BCryptDestroyHash(h_);
  }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  BCRYPT_HASH_HANDLE get() const { return h_; }

 private:
  BCRYPT_HASH_HANDLE h_ = nullptr;
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  AlgorithmHandle alg;
  if (!alg.get()) return {};
  HashHandle hash(alg.get());
  if (!hash.get()) return {};
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    ULONG piece = static_cast<ULONG>(left < 0x40000000u ? left : 0x40000000u);
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), const_cast<PUCHAR>(p), piece, 0))) return {};
    p += piece;
    left -= piece;
  }
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest, sizeof digest, 0))) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace tarnwick::platform
