// The compiled-in page: every built file is in the table, inflates back to its bytes, and gets
// the Content-Type a browser needs (module scripts are refused under a wrong one).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "bridge/embedded.hpp"
#include "support/temp_home.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedAssets, EveryBuiltFileIsEmbeddedWithItsExactBytes) {
  const fs::path dist = TARNWICK_PAGE_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) on_disk.insert(fs::relative(entry.path(), dist).generic_string());
  }
  ASSERT_TRUE(on_disk.count("index.html"));
  std::set<std::string> embedded;
  for (const auto& asset : embedded_assets()) embedded.insert(std::string(asset.path));
  EXPECT_EQ(embedded, on_disk);

  bool has_script = false, has_style = false;
  for (const auto& name : on_disk) {
    SCOPED_TRACE(name);
    const EmbeddedAsset* asset = find_asset("/" + name);
    ASSERT_NE(asset, nullptr);
    auto bytes = inflate_asset(*asset);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, testing::read_all(dist / name));
    EXPECT_LT(asset->compressed_size, asset->size + 64);
    has_script |= mime_type_for(name) == "text/javascript";
    has_style |= mime_type_for(name) == "text/css";
  }
  EXPECT_TRUE(has_script && has_style) << "the page has one script bundle and one style sheet";
}

TEST(EmbeddedAssets, LookupIsExact) {
  EXPECT_EQ(find_asset("/"), find_asset("index.html"));
  EXPECT_EQ(find_asset(""), find_asset("/index.html"));
  ASSERT_NE(find_asset("/index.html"), nullptr);
  for (const char* path : {"/missing.js", "/assets/../index.html", "//index.html", "/INDEX.HTML",
                           "index.html/", "/index.htm"}) {
    EXPECT_EQ(find_asset(path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, DamagedBytesFailWithAMessage) {
  const EmbeddedAsset& real = *find_asset("index.html");
  std::string broken(reinterpret_cast<const char*>(real.compressed), real.compressed_size);
  broken[broken.size() / 2] ^= 0x55;
  EmbeddedAsset spoiled{real.path, reinterpret_cast<const unsigned char*>(broken.data()),
                        broken.size(), real.size};
  auto out = inflate_asset(spoiled);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("index.html"), std::string::npos);
  EmbeddedAsset wrong_size{real.path, real.compressed, real.compressed_size, real.size + 1};
  EXPECT_FALSE(inflate_asset(wrong_size));
}

TEST(EmbeddedAssets, MimeTypes) {
  struct Case {
    const char* path;
    const char* type;
    bool text;
  };
  for (const Case& c : {
           Case{"index.html", "text/html", true},
           Case{"assets/index-BrgW6yxj.js", "text/javascript", true},
           Case{"assets/style-B11CSZTu.CSS", "text/css", true},
           Case{"assets/logo-D-4lRTYv.svg", "image/svg+xml", true},
           Case{"favicon.ico", "image/x-icon", false},
           Case{"icons/app.png", "image/png", false},
           Case{"fonts/a.woff2", "font/woff2", false},
           Case{"manifest.json", "application/json", true},
           Case{"assets.d/README", "application/octet-stream", false},
           Case{"noext", "application/octet-stream", false},
       }) {
    EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
    EXPECT_EQ(is_text_type(mime_type_for(c.path)), c.text) << c.path;
  }
}

}  // namespace
}  // namespace tarnwick
