// The harness's HTTP answers for the embedded web assets, as a pure function of the request
// line, so tests check content types and the single-page fallback without a socket.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace velmora::harness
