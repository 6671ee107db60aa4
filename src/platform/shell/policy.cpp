// Origin, navigation, content-security, allow-list and capability decisions as pure functions.
#include "platform/shell/policy.h"

#include <algorithm>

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
  std::string path_and_query;  // from the first "/" after the authority, fragment removed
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
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) {
    tail = tail.substr(0, hash);
  }
  out.path_and_query = std::string(tail);
  if (out.path_and_query.empty() || out.path_and_query.front() != '/') {
    out.path_and_query.insert(out.path_and_query.begin(), '/');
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

bool url_matches(const UrlPattern& pattern, std::string_view url) {
  auto split = split_url(url);
  if (!split || split->scheme != lower(pattern.scheme) || split->host != lower(pattern.host)) {
    return false;
  }
  // A port in the address must be the scheme's default to match a pattern without one.
  if (!pattern.any_port && !split->port.empty() &&
      !((split->scheme == "https" && split->port == "443") ||
        (split->scheme == "http" && split->port == "80"))) {
    return false;
  }
  if (!pattern.path.empty() && pattern.path.back() == '*') {
    std::string_view prefix(pattern.path.data(), pattern.path.size() - 1);
    return std::string_view(split->path_and_query).starts_with(prefix);
  }
  return split->path_and_query == pattern.path;
}

bool is_url_allowed(const std::vector<UrlPattern>& allow, std::string_view url) {
  return std::any_of(allow.begin(), allow.end(),
                     [&](const UrlPattern& pattern) { return url_matches(pattern, url); });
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
