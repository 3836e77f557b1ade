#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "clientconfig/codex.hpp"

// Reading a client's files back as the client will read them: where they send it, with which
// key and model, and what differs from what the program writes. The secret never appears in a
// message or a note.
namespace tarnwick {

struct ClientSetup {
  std::string base_url;
  std::string secret;
  std::string model;
  // Changes made since the program wrote the files that leave them usable, one short text each.
  std::vector<std::string> notes;
};

// A failure says why the client would not reach this relay with a key from these files.
Result<ClientSetup> read_codex_setup(const CodexFiles& files, const Settings& settings);
Result<ClientSetup> read_claude_code_setup(const std::filesystem::path& file,
                                           const Settings& settings);
Result<ClientSetup> read_claude_desktop_setup(const std::filesystem::path& library,
                                              const Settings& settings);

// The URL without trailing slashes, for comparing a written base URL with the relay's root.
std::string without_trailing_slash(std::string url);

}  // namespace tarnwick
