// The handle set-up shared by the upload and the download.
#include "local_servers/webdav_client/detail/curl_transfer.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velmora::webdav_client::detail {

std::string CurlTransfer::error_text(CURLcode code) const {
  if (error_buffer && error_buffer[0] != '\0') {
    return error_buffer.get();
  }
  return curl_easy_strerror(code);
}

CurlTransfer make_transfer(const http::HttpClient& client,
                           const std::string& url,
                           const std::vector<records::HttpHeader>& headers) {
  CurlTransfer transfer;
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) {
    return transfer;
  }
  CURL* h = transfer.easy.get();
  transfer.error_buffer = std::make_unique<char[]>(CURL_ERROR_SIZE);
  transfer.error_buffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_buffer.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(client.timeout()).count();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
  if (client.bypasses_proxy()) {
    // An empty proxy also turns the proxy variables off; "*" keeps NO_PROXY out of it.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  auto append = [&](const std::string& line) {
    transfer.headers.reset(curl_slist_append(transfer.headers.release(), line.c_str()));
  };
  for (const auto& header : headers) {
    append(header.name + ": " + header.value);
  }
  // The peers answer at once; waiting for 100-continue only delays large bodies.
  append("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer.headers.get());
  return transfer;
}

size_t collect_error_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  body->append(data, std::min(n, kErrorBodyLimit - std::min(kErrorBodyLimit, body->size())));
  return n;
}

std::uint64_t whole_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) {
    return 100;
  }
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t scaled = done > kMax / 100 ? kMax : done * 100;
  return std::min<std::uint64_t>(scaled / total, 100);
}

std::string without_credentials(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    return std::string(url);
  }
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace velmora::webdav_client::detail
