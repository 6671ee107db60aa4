// Asset lookup for the harness's HTTP server.
#include "tests/harness/asset_http.h"

#include "base/percent.h"

namespace velmora::harness {

namespace {

HttpAnswer plain(unsigned status, std::string text) {
  HttpAnswer answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.content_length = text.size();
  answer.body = std::move(text);
  return answer;
}

}  // namespace

HttpAnswer answer_asset_request(const shell::AssetStore& assets,
                                std::string_view method,
                                std::string_view target,
                                const std::string& csp) {
  if (method != "GET" && method != "HEAD") {
    return plain(405, "method not allowed\n");
  }
  auto end = target.find_first_of("?#");
  std::string path = base::percent_decode(target.substr(0, end));
  if (path.empty() || path.front() != '/' || path.find("/../") != std::string::npos ||
      path.ends_with("/..")) {
    return plain(400, "bad path\n");
  }
  const auto* asset = assets.find_or_index(path);
  if (asset == nullptr) {
    return plain(404, "not found: " + path + "\n");
  }
  HttpAnswer answer;
  answer.content_type = asset->mime;
  answer.content_length = asset->bytes.size();
  if (method == "GET") {
    answer.body = asset->bytes;
  }
  if (asset->mime.starts_with("text/html")) {
    answer.csp = csp;
  }
  return answer;
}

}  // namespace velmora::harness
