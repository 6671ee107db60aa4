// Origin, navigation, content-security, allow-list and capability decisions as pure functions.
#include "platform/shell/policy.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include "base/hex.h"
#include "base/page_path.h"

namespace velmora::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::string_view scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return {};
  }
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) {
      return {};
    }
  }
  return url.substr(0, colon);
}

struct SplitUrl {
  std::string scheme;
  std::string host;  // lower case, no port, no user info
  std::string port;
};

std::optional<SplitUrl> split_url(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme.empty() || url.substr(scheme.size(), 3) != "://") {
    return std::nullopt;
  }
  SplitUrl out;
  out.scheme = lower(scheme);
  auto rest = url.substr(scheme.size() + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    out.host = lower(authority.substr(0, close + 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      out.port = std::string(authority.substr(close + 2));
    }
  } else {
    auto colon = authority.find(':');
    out.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      out.port = std::string(authority.substr(colon + 1));
    }
  }
  if (out.host.empty()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
  auto split = split_url(url);
  if (!split) {
    return std::nullopt;
  }
  std::string origin = split->scheme + "://" + split->host;
  if (!split->port.empty()) {
    origin += ":" + split->port;
  }
  return origin;
}

bool is_trusted_caller(std::string_view page_url) {
  auto origin = origin_of(page_url);
  return origin && *origin == kAppOrigin;
}

Navigation navigation_policy(std::string_view url) {
  if (url == "about:blank" || url.starts_with("about:blank#")) {
    return Navigation::allow;
  }
  if (is_trusted_caller(url)) {
    return Navigation::allow;
  }
  auto scheme = lower(scheme_of(url));
  if (scheme == "http" || scheme == "https") {
    return origin_of(url) ? Navigation::open_external : Navigation::deny;
  }
  if (scheme == "mailto" || scheme == "tel") {
    return Navigation::open_external;
  }
  return Navigation::deny;
}

std::string content_security_policy(const std::vector<std::string>& connect_origins) {
  std::string connect = "'self' http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* "
                        "ws://localhost:*";
  for (const auto& origin : connect_origins) {
    connect += " " + origin;
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: velmora-file:; media-src 'self' blob: velmora-file: "
         "http://127.0.0.1:*; font-src 'self' data:; connect-src " +
         connect + "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

namespace {

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlFree>;

// One part of a parsed address; nullopt when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out(text);
  curl_free(text);
  return out;
}

CurlUrlPtr parse_with_curl(const std::string& text) {
  CurlUrlPtr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Decodes "%XX" escapes: only those of unreserved characters (an equivalent address), or all.
std::string percent_decode(std::string_view text, bool unreserved_only) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
        base::hex_digit_value(text[i + 2]) >= 0) {
      auto byte = static_cast<unsigned char>(base::hex_digit_value(text[i + 1]) * 16 +
                                             base::hex_digit_value(text[i + 2]));
      if (!unreserved_only || is_unreserved(byte)) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A "%" not starting an escape: decoding next to it could make one ("%6%66" to "%6f").
bool has_stray_percent(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && (i + 2 >= text.size() || base::hex_digit_value(text[i + 1]) < 0 ||
                           base::hex_digit_value(text[i + 2]) < 0)) {
      return true;
    }
  }
  return false;
}

// A dotted-quad literal of 10/8, 172.16/12, 192.168/16 or 169.254/16; names never match.
bool is_lan_ipv4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
    return false;
  }
  auto a = static_cast<std::uint32_t>(ntohl(address.s_addr));
  return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
}

}  // namespace

std::optional<HttpUrl> normalise_http_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) {
    return std::nullopt;  // libcurl would read only the text before it
  }
  auto first = parse_with_curl(std::string(url));
  if (!first) {
    return std::nullopt;
  }
  auto path = url_part(first.get(), CURLUPART_PATH);
  if (!path || has_stray_percent(*path)) {
    return std::nullopt;
  }
  // "%2e%2e" is ".." to a server: decode such escapes, then let libcurl remove the segments.
  auto decoded = percent_decode(*path, true);
  if (curl_url_set(first.get(), CURLUPART_PATH, decoded.c_str(), 0) != CURLUE_OK ||
      curl_url_set(first.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto rebuilt = url_part(first.get(), CURLUPART_URL);
  auto second = rebuilt ? parse_with_curl(*rebuilt) : nullptr;
  if (!second) {
    return std::nullopt;
  }
  HttpUrl out;
  auto scheme = url_part(second.get(), CURLUPART_SCHEME);
  auto host = url_part(second.get(), CURLUPART_HOST);
  path = url_part(second.get(), CURLUPART_PATH);
  if (!scheme || !host || !path || host->empty() ||
      base::has_dot_component(percent_decode(*path, false), "/\\")) {
    return std::nullopt;
  }
  out.scheme = lower(*scheme);
  if (out.scheme != "http" && out.scheme != "https") {
    return std::nullopt;
  }
  out.host = lower(*host);
  out.port = url_part(second.get(), CURLUPART_PORT).value_or("");
  if ((out.scheme == "http" && out.port == "80") || (out.scheme == "https" && out.port == "443")) {
    out.port.clear();
    if (curl_url_set(second.get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  if (curl_url_set(second.get(), CURLUPART_HOST, out.host.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto text = url_part(second.get(), CURLUPART_URL);
  if (!text) {
    return std::nullopt;
  }
  out.text = std::move(*text);
  out.path_and_query = *path;
  if (auto query = url_part(second.get(), CURLUPART_QUERY); query && !query->empty()) {
    out.path_and_query += "?" + *query;
  }
  return out;
}

bool url_matches(const UrlPattern& pattern, const HttpUrl& url) {
  if (url.scheme != lower(pattern.scheme)) {
    return false;
  }
  if (pattern.lan_host ? !is_lan_ipv4(url.host) : url.host != lower(pattern.host)) {
    return false;
  }
  // The default port is dropped in the normalised form; any other needs a pattern taking it.
  if (!pattern.any_port && !url.port.empty()) {
    return false;
  }
  if (!pattern.path.empty() && pattern.path.back() == '*') {
    std::string_view prefix(pattern.path.data(), pattern.path.size() - 1);
    return std::string_view(url.path_and_query).starts_with(prefix);
  }
  return url.path_and_query == pattern.path;
}

bool url_matches(const UrlPattern& pattern, std::string_view url) {
  auto normal = normalise_http_url(url);
  return normal && url_matches(pattern, *normal);
}

std::optional<HttpUrl> allowed_http_url(const std::vector<UrlPattern>& allow,
                                        std::string_view url) {
  auto normal = normalise_http_url(url);
  if (!normal || std::none_of(allow.begin(), allow.end(), [&](const UrlPattern& pattern) {
        return url_matches(pattern, *normal);
      })) {
    return std::nullopt;
  }
  return normal;
}

bool is_url_allowed(const std::vector<UrlPattern>& allow, std::string_view url) {
  return allowed_http_url(allow, url).has_value();
}

std::optional<PluginName> parse_plugin_command(std::string_view cmd) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!cmd.starts_with(kPrefix)) {
    return std::nullopt;
  }
  auto rest = cmd.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    return std::nullopt;
  }
  return PluginName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::optional<std::string>
capability_refusal(const Capability& capability, std::string_view label, const PluginName& name) {
  if (!capability.windows.contains(std::string(label))) {
    return name.plugin + "." + name.command + " not allowed on window \"" + std::string(label) +
           "\": no capability covers it";
  }
  if (!capability.commands.contains(name.plugin + "|" + name.command)) {
    return name.plugin + "." + name.command + " not allowed. Command not found";
  }
  return std::nullopt;
}

}  // namespace velmora::shell
