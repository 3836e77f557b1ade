/*
 * Hashes the input in one libsodium call, then hex-encodes the digest.
 */
#include <sodium.h>

#include "platform/digest.hpp"

namespace tarnwick::platform {

std::string sha256_hex(std::string_view bytes) {
  // Repeated calls are fine: once initialised it returns 1, not an error.
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace tarnwick::platform
