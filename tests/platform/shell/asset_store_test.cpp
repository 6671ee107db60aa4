// AssetStore: Brotli streams decompress once, broken ones fail by name, lookups fall back.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "platform/shell/asset_store.h"

namespace velmora::shell {
namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(AssetStore, DecompressesTheTable) {
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  auto page = brotli("<html></html>");
  auto script = brotli(big);
  auto empty = brotli("");
  const EmbeddedAsset table[] = {
      {"/index.html", "", page},
      {"/assets/index-1.js", "", script},
      {"/empty.txt", "text/x-custom", empty},
  };
  auto store = AssetStore::create(table);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->size(), 3u);
  EXPECT_EQ((*store)->find("/index.html")->bytes, "<html></html>");
  EXPECT_EQ((*store)->find("/index.html")->mime, "text/html; charset=utf-8");
  EXPECT_EQ((*store)->find("/assets/index-1.js")->bytes, big);
  EXPECT_EQ((*store)->find("/empty.txt")->mime, "text/x-custom");
  EXPECT_EQ((*store)->find("/empty.txt")->bytes, "");
}

TEST(AssetStore, BrokenStreamNamesTheAsset) {
  auto good = brotli("hello");
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  for (auto bytes :
       {std::span<const std::uint8_t>(truncated), std::span<const std::uint8_t>(trailing),
        std::span<const std::uint8_t>(garbage)}) {
    const EmbeddedAsset table[] = {{"/logo.png", "", bytes}};
    auto store = AssetStore::create(table);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("/logo.png"), std::string::npos) << store.error();
  }
}

TEST(AssetStore, SinglePageFallback) {
  auto store = AssetStore::from_plain({{"/index.html", "page"}, {"/vite.svg", "svg"}});
  EXPECT_EQ(store->find_or_index("/")->path, "/index.html");
  EXPECT_EQ(store->find_or_index("")->path, "/index.html");
  EXPECT_EQ(store->find_or_index("/vite.svg")->path, "/vite.svg");
  EXPECT_EQ(store->find_or_index("/file-browser")->path, "/index.html");
  EXPECT_EQ(store->find_or_index("/devices/10.0.0.2")->path, "/index.html");
  EXPECT_EQ(store->find_or_index("/assets/gone.css"), nullptr);
  EXPECT_EQ(store->find("/file-browser"), nullptr);
  auto bare = AssetStore::from_plain({});
  EXPECT_EQ(bare->find_or_index("/tv"), nullptr);
}

TEST(AssetStore, MimeByExtension) {
  EXPECT_EQ(mime_for_path("/a/b.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_for_path("/x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_for_path("/x.svg"), "image/svg+xml");
  EXPECT_EQ(mime_for_path("/x.png"), "image/png");
  EXPECT_EQ(mime_for_path("/x.woff2"), "font/woff2");
  EXPECT_EQ(mime_for_path("/x"), "application/octet-stream");
  EXPECT_EQ(mime_for_path("/x."), "application/octet-stream");
  EXPECT_EQ(mime_for_path("/dir.d/file"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora::shell
