// Asset lookup for the harness's HTTP server.
#include "tests/harness/asset_http.h"

#include <cerrno>

#include <unistd.h>

#include "base/page_path.h"
#include "base/percent.h"
#include "platform/shell/file_scheme.h"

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

HttpAnswer answer_local_file_request(std::string_view method,
                                     std::string_view target,
                                     const std::vector<std::string>& roots) {
  if (method != "GET" && method != "HEAD") {
    return plain(405, "method not allowed\n");
  }
  auto end = target.find_first_of("?#");
  // The prefix's last "/" is the path's first.
  auto encoded = target.substr(kLocalFilePrefix.size() - 1, end - (kLocalFilePrefix.size() - 1));
  std::string path = base::percent_decode(encoded);
  auto file = shell::open_file_scheme_path(path, roots);
  if (!file) {
    return plain(file.error().starts_with("forbidden path") ? 403 : 404, file.error() + "\n");
  }
  // Test files are small: the whole file goes into the answer, read from the checked descriptor.
  std::string bytes;
  char chunk[65536];
  for (;;) {
    auto n = ::read(file->fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return plain(500, "read failed: " + path + "\n");
    }
    if (n == 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  HttpAnswer answer;
  answer.content_type = std::string(shell::mime_for_path(path));
  answer.content_length = bytes.size();
  if (method == "GET") {
    answer.body = std::move(bytes);
  }
  return answer;
}

}  // namespace velmora::harness
