// The embedded web assets, decompressed once and looked up by path, as both the custom scheme of
// the GTK shell and the test harness's HTTP server serve them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmora::shell {

// One entry of the table that tools/embed_assets generates: raw Brotli bytes.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-....js"
  std::string_view mime;
  std::span<const std::uint8_t> compressed;
};

struct ServedAsset {
  std::string path;
  std::string mime;
  std::string bytes;
};

// Content type by extension: html, js, css, svg, png, json, ico, woff2...; else octet-stream.
std::string_view mime_for_path(std::string_view path);

class AssetStore {
public:
  // Decompresses every entry; fails naming the first asset that is not a valid Brotli stream.
  static std::expected<std::shared_ptr<const AssetStore>, std::string>
  create(std::span<const EmbeddedAsset> table);
  // From already plain bytes (tests).
  static std::shared_ptr<const AssetStore> from_plain(std::map<std::string, std::string> files);

  // Exact path ("/index.html"); the query and fragment must already be removed. nullptr: none.
  const ServedAsset* find(std::string_view path) const;
  // find(path), "/" → "/index.html", and for a path without a file extension (an SPA route)
  // "/index.html"; nullptr only when that is missing too.
  const ServedAsset* find_or_index(std::string_view path) const;

  std::size_t size() const { return assets_.size(); }

private:
  AssetStore() = default;
  std::map<std::string, ServedAsset, std::less<>> assets_;
};

using AssetStorePtr = std::shared_ptr<const AssetStore>;

}  // namespace velmora::shell
