// The http allow list against libcurl's own reading of each address: what is allowed is a fixed
// point that libcurl reads to the judged scheme, host, port and path; nothing is refused but a
// path that would climb out once decoded or holds a broken escape; no address moves elsewhere.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "platform/shell/policy.h"

namespace {

using velmora::shell::HttpUrl;
using velmora::shell::UrlPattern;

[[noreturn]] void fail(const char* what, std::string_view url) {
  std::fprintf(stderr, "url_allow_list_fuzz: %s: %.*s\n", what, static_cast<int>(url.size()),
               url.data());
  std::abort();
}

// libcurl's view of an address, with the default port filled in.
struct CurlView {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string query;
  std::string text;  // the whole address as libcurl writes it
};

std::optional<std::string> get(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<CurlView> curl_view(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlView view;
  view.scheme = get(url.get(), CURLUPART_SCHEME).value_or("");
  view.host = get(url.get(), CURLUPART_HOST).value_or("");
  view.port = get(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  view.path = get(url.get(), CURLUPART_PATH).value_or("");
  view.query = get(url.get(), CURLUPART_QUERY).value_or("");
  view.text = get(url.get(), CURLUPART_URL).value_or("");
  return view;
}

std::string lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string decode_all(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool has_bad_escape(const std::string& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' &&
        !(i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(path[i + 2])))) {
      return true;
    }
  }
  return false;
}

bool climbs(const std::string& path) {
  std::string segment;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (segment == "." || segment == "..") {
        return true;
      }
      segment.clear();
    } else {
      segment += path[i];
    }
  }
  return false;
}

// The allow list's rule written again over libcurl's view.
bool reference_match(const UrlPattern& pattern, const CurlView& view) {
  bool default_port = (view.scheme == "http" && view.port == "80") ||
                      (view.scheme == "https" && view.port == "443");
  if (view.scheme != pattern.scheme || lower(view.host) != pattern.host ||
      !(default_port || pattern.any_port)) {
    return false;
  }
  std::string target = view.path + (view.query.empty() ? "" : "?" + view.query);
  if (pattern.path.ends_with('*')) {
    return target.starts_with(pattern.path.substr(0, pattern.path.size() - 1));
  }
  return target == pattern.path;
}

const std::vector<UrlPattern> kAllow = {
    {"http", "api.example", "/allowed/*"},
    {"https", "cs.example", "/exact/path"},
    {"http", "127.0.0.1", "/*", true},
};

// Beginnings that reach the patterns' hosts; the rest of the input follows.
constexpr std::string_view kPrefixes[] = {
    "",
    "http://api.example/allowed/",
    "HTTP://Api.Example:80/allowed/",
    "https://cs.example/",
    "http://127.0.0.1:8080/",
    "http://api.example",
    "https://cs.example:443/exact/",
    "http://user@api.example/allowed/%2e",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string url(kPrefixes[data[0] % std::size(kPrefixes)]);
  url.append(reinterpret_cast<const char*>(data + 1), size - 1);

  auto normal = velmora::shell::normalise_http_url(url);
  auto raw = url.find('\0') == std::string::npos ? curl_view(url) : std::nullopt;
  if (!normal) {
    // Refused although libcurl reads an http(s) address whose decoded path does not climb (and
    // reads back its own form of it: a host escape such as "%7F" decodes to a byte it refuses).
    if (raw && (raw->scheme == "http" || raw->scheme == "https") && !raw->host.empty() &&
        !has_bad_escape(raw->path) && !climbs(decode_all(raw->path)) && curl_view(raw->text)) {
      fail("refused without cause", url);
    }
    return 0;
  }
  auto again = velmora::shell::normalise_http_url(normal->text);
  if (!again || again->text != normal->text || again->host != normal->host ||
      again->port != normal->port || again->path_and_query != normal->path_and_query) {
    fail("the normalised form is not a fixed point", url);
  }
  auto view = curl_view(normal->text);
  if (!view) {
    fail("libcurl cannot read the normalised form", url);
  }
  if (climbs(decode_all(view->path))) {
    fail("an allowed form climbs once decoded", url);
  }
  // Normalising never changes where the request goes. libcurl's own form is read once more: a
  // host it decodes ("%31%32%37.1") is put in its numeric form only then.
  auto settled = raw ? curl_view(raw->text) : std::nullopt;
  if (!settled || settled->scheme != view->scheme || lower(settled->host) != lower(view->host) ||
      settled->port != view->port || settled->query != view->query) {
    fail("the normalised form goes elsewhere", url);
  }
  for (const auto& pattern : kAllow) {
    if (velmora::shell::url_matches(pattern, *normal) != reference_match(pattern, *view)) {
      fail("the allow list disagrees with libcurl's reading", url);
    }
  }
  return 0;
}
