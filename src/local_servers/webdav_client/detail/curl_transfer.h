// One libcurl easy handle set up the way the back end's HTTP client sends: its whole-exchange
// time limit, no proxy for local targets, no signals, no 100-continue round trip.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "http_client/http_client.h"
#include "records/records/http_request.h"

namespace velmora::webdav_client::detail {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// A transfer's handle with its error buffer; the buffer lives as long as the handle.
struct CurlTransfer {
  EasyHandle easy;
  HeaderList headers;
  std::unique_ptr<char[]> error_buffer;

  // The error buffer's text, or libcurl's text for `code`.
  std::string error_text(CURLcode code) const;
};

// A handle for `url` with the client's time limit and proxy rule and the request's headers in
// their order; nullptr `easy` when libcurl cannot allocate one.
CurlTransfer make_transfer(const http::HttpClient& client,
                           const std::string& url,
                           const std::vector<records::HttpHeader>& headers);

// The response body kept for an error text: at most this many bytes are held.
inline constexpr std::size_t kErrorBodyLimit = 1 << 20;

size_t collect_error_body(char* data, size_t size, size_t count, void* user);

// Percent of `done` in `total`, rounded down, at most 100; the product saturates.
std::uint64_t whole_percent(std::uint64_t done, std::uint64_t total);

// `url` without the user name and password before its host, for log lines.
std::string without_credentials(std::string_view url);

}  // namespace velmora::webdav_client::detail
