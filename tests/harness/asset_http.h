// The harness's HTTP answers for the embedded web assets, as a pure function of the request
// line, so tests check content types and the single-page fallback without a socket.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_store.h"

namespace velmora::harness {

struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;  // empty for HEAD; content_length still counts the asset
  std::size_t content_length = 0;
  std::string csp;  // Content-Security-Policy for pages; empty for other assets
};

// GET and HEAD of `target` ("/tv?x=1"): the asset, "/index.html" for routes without a known
// file extension, 404 for missing files, 405 for other methods.
HttpAnswer answer_asset_request(const shell::AssetStore& assets,
                                std::string_view method,
                                std::string_view target,
                                const std::string& csp);

// The prefix under which the harness serves what "velmora-file://localhost/<path>" serves in the
// application, so that pages in Chromium show local previews.
inline constexpr std::string_view kLocalFilePrefix = "/velmora-file/";

// GET and HEAD of "/velmora-file/<percent-encoded absolute path>": the file scheme's rules (no
// NUL, inside `roots` with links followed, regular files only); 403 or 404 otherwise.
HttpAnswer answer_local_file_request(std::string_view method,
                                     std::string_view target,
                                     const std::vector<std::string>& roots);

}  // namespace velmora::harness
