#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnwick {

// One file of the page, compiled in zlib-compressed; path is relative to the page's root with
// '/' separators ("index.html", "assets/index-3f2a.js").
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;
};

// The embedded asset at a request path ("/index.html" or "index.html"); nullptr when there is
// none. "/" and "" name index.html. Query and fragment must already be stripped.
const EmbeddedAsset* find_asset(std::string_view path);

// The file's bytes as they were before compression.
Result<std::string> inflate_asset(const EmbeddedAsset& asset);

// The Content-Type for a file name, by extension; application/octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

// Sent with every page file by each front end: the page loads and talks only to its own origin.
inline constexpr std::string_view kContentSecurityPolicy = "default-src 'self'";

// True for the types a browser decodes as text, which are served with charset=utf-8.
bool is_text_type(std::string_view mime_type);

}  // namespace tarnwick
