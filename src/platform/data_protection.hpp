#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Encrypts for the current user only (DPAPI on Windows; a per-user secretbox key on Linux).
// nullopt when the protection service refuses.
std::optional<std::string> protect_bytes(std::string_view plain);
// nullopt for a damaged, empty or foreign blob.
std::optional<std::string> unprotect_bytes(std::string_view blob);

// Linux: what makes protection fail when it is the key and not a blob: the key file, or its
// folder or lock, and whether that is there but not the current user's own. Windows, and a
// usable key: nullopt.
struct KeyProblem {
  std::filesystem::path path;
  bool not_ours = false;
};
std::optional<KeyProblem> key_problem();

// True when a blob that cannot be opened while the key is usable is damaged or foreign (Linux's
// authenticated box); false where the service itself may be at fault (DPAPI).
bool unopened_blob_is_damaged();

// Linux: puts a fresh key in place of an unusable one. Every blob sealed with the old key can
// then never be opened. Windows: nothing to replace.
enum class KeyReplaced { No, Yes, Failed };
KeyReplaced replace_unusable_key();

// Linux: removes the key, so nothing it sealed can be opened again; the next protection makes a
// new one. False when it stayed. Windows: the user's DPAPI keys are the system's, nothing to do.
bool forget_key();

}  // namespace tarnwick::platform
