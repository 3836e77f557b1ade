/*
 * Asks the Windows shell for the user's known folders and turns a failed or empty answer into
 * nullopt. The two single-folder lookups differ just in the id they pass to the shared helper. The
 * web profile list builds on the local data folder and is empty when that is unavailable.
 */
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>

#include "platform/folders.hpp"

namespace tarnwick::platform {

namespace {

struct CoTaskMemDeleter {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // Windows may hand out a buffer even on failure; it is freed either way.
  std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
  if (FAILED(hr) || !owned || owned.get()[0] == L'\0') return std::nullopt;
  // The path copies the text, because owned frees the buffer on return.
  return std::filesystem::path(owned.get());
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> profile_folder() {
  return known_folder(FOLDERID_Profile);
}

std::vector<std::filesystem::path> web_profile_folders() {
  auto local = local_app_data_folder();
  if (!local) return {};
  return {*local / kAppIdentifier};
}

}  // namespace tarnwick::platform
