// Decompression of the embedded Brotli assets and lookup with the single-page fallback.
#include "platform/shell/asset_store.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace velmora::shell {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array<MimeEntry, 17> kMimes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain; charset=utf-8"},
}};

// The extension of the last path segment, lower case; empty when it has none.
std::string extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    return {};
  }
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return ext;
}

const MimeEntry* known_mime(std::string_view path) {
  auto ext = extension_of(path);
  for (const auto& entry : kMimes) {
    if (entry.extension == ext) {
      return &entry;
    }
  }
  return nullptr;
}

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> input) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) {
    return std::unexpected(std::string("out of memory"));
  }
  std::string out;
  std::array<std::uint8_t, 65536> chunk{};
  const std::uint8_t* next_in = input.data();
  std::size_t avail_in = input.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
    return std::unexpected(std::string("not a complete Brotli stream"));
  }
  return out;
}

}  // namespace

std::string_view mime_for_path(std::string_view path) {
  if (const auto* entry = known_mime(path)) {
    return entry->mime;
  }
  return "application/octet-stream";
}

std::expected<std::shared_ptr<const AssetStore>, std::string>
AssetStore::create(std::span<const EmbeddedAsset> table) {
  std::shared_ptr<AssetStore> store(new AssetStore());
  for (const auto& asset : table) {
    auto bytes = brotli_decompress(asset.compressed);
    if (!bytes) {
      return std::unexpected("embedded asset " + std::string(asset.path) + ": " + bytes.error());
    }
    std::string mime =
        asset.mime.empty() ? std::string(mime_for_path(asset.path)) : std::string(asset.mime);
    store->assets_.emplace(
        std::string(asset.path),
        ServedAsset{std::string(asset.path), std::move(mime), std::move(*bytes)});
  }
  return std::shared_ptr<const AssetStore>(std::move(store));
}

std::shared_ptr<const AssetStore> AssetStore::from_plain(std::map<std::string, std::string> files) {
  std::shared_ptr<AssetStore> store(new AssetStore());
  for (auto& [path, bytes] : files) {
    store->assets_.emplace(path,
                           ServedAsset{path, std::string(mime_for_path(path)), std::move(bytes)});
  }
  return store;
}

const ServedAsset* AssetStore::find(std::string_view path) const {
  auto it = assets_.find(path);
  return it == assets_.end() ? nullptr : &it->second;
}

const ServedAsset* AssetStore::find_or_index(std::string_view path) const {
  if (path.empty() || path == "/") {
    return find("/index.html");
  }
  if (const auto* hit = find(path)) {
    return hit;
  }
  // A missing file of a known type is a 404, not the page: a broken script must not parse HTML.
  if (known_mime(path) != nullptr) {
    return nullptr;
  }
  return find("/index.html");
}

}  // namespace velmora::shell
