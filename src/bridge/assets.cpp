/*
 * Finds page files in the embedded table, unpacks them and names their content types. A lookup
 * yields a pointer to a table entry, which the unpacking step takes. The content type depends on
 * the path alone, and a separate test tells which types count as text.
 */
#include "bridge/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "bridge/embedded.hpp"

namespace tarnwick {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  auto table = embedded_assets();
  // The binary search relies on the table being sorted by path in plain byte order.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound stops at the first path not less than the one sought, so a missing name lands on a
  // neighbour and must be compared.
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> inflate_asset(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so data that
  // unpacks to less than the recorded size is refused too.
  uLongf out_size = static_cast<uLongf>(asset.size);
  // uncompress() wants a non-null buffer even for an empty file.
  Bytef empty = 0;
  Bytef* dest = out.empty() ? &empty : reinterpret_cast<Bytef*>(out.data());
  int rc = uncompress(dest, &out_size, asset.compressed, static_cast<uLong>(asset.compressed_size));
  if (rc != Z_OK || out_size != asset.size) {
    return fail("内置页面文件已损坏：" + std::string(asset.path));
  }
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  // Only the last path component is searched for a dot, so a.b/readme has no extension.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    // Lower-cased so that LOGO.PNG matches .png. The last dot decides: app.js.map is looked up as
    // .map.
    for (char c : name.substr(dot)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const auto& [suffix, type] : types) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

bool is_text_type(std::string_view mime_type) {
  return mime_type.starts_with("text/") || mime_type == "application/json" ||
         mime_type == "image/svg+xml";
}

}  // namespace tarnwick
