// Pure security decisions of the shell: which pages may call, where a web view may navigate,
// the content-security policy, the HTTP allow list and the plugin capability.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app_config.h"

namespace velmora::shell {

// "scheme://host[:port]" of an absolute URL in lower case, or nullopt when it has no authority.
std::optional<std::string> origin_of(std::string_view url);

// Calls are accepted only from pages whose address has the app origin "velmora://app".
bool is_trusted_caller(std::string_view page_url);

enum class Navigation {
  allow,          // load it in the web view (the app's own pages, about:blank)
  open_external,  // refuse it in the view and hand it to the system opener (http(s), mailto, tel)
  deny            // refuse it
};

// A navigation of the main frame to `url`.
Navigation navigation_policy(std::string_view url);

// The policy header sent with every served page: scripts, styles, fonts and images from self
// (plus data: and blob: images and media), connect-src self, loopback and `connect_origins`.
std::string content_security_policy(const std::vector<std::string>& connect_origins);

// An http(s) address as libcurl's URL parser reads it, in the one form that the allow list
// judges and the http plugin sends, so that no later normalisation can move it elsewhere.
struct HttpUrl {
  std::string scheme;          // "http" or "https"
  std::string host;            // lower case; an IPv6 address in brackets
  std::string port;            // empty for the scheme's default
  std::string path_and_query;  // dot segments removed, "?query" when there is one, no fragment
  std::string text;            // the whole address in this form
};

// The normalised form: libcurl's parse, percent-encoded unreserved characters decoded, dot
// segments removed, host in lower case, default port and fragment dropped. nullopt for anything
// but an http(s) address libcurl takes, for a path with a "%" that starts no escape, and for a
// path whose fully decoded form still holds a "." or ".." segment between "/" or "\" (a server
// decoding "%2F" or taking "\" for "/" would climb out with it).
std::optional<HttpUrl> normalise_http_url(std::string_view url);

// The HTTP plugin's allow list, judged on the normalised form.
bool url_matches(const UrlPattern& pattern, const HttpUrl& url);
bool url_matches(const UrlPattern& pattern, std::string_view url);
// The normalised form of `url` when a pattern takes it: the address to send.
std::optional<HttpUrl> allowed_http_url(const std::vector<UrlPattern>& allow, std::string_view url);
bool is_url_allowed(const std::vector<UrlPattern>& allow, std::string_view url);

// "plugin:store|get" → {"store", "get"}; nullopt for any other form.
struct PluginName {
  std::string plugin;
  std::string command;
};

std::optional<PluginName> parse_plugin_command(std::string_view cmd);

// Whether window `label` may call `plugin|command`; the refusal text otherwise.
std::optional<std::string>
capability_refusal(const Capability& capability, std::string_view label, const PluginName& name);

// The fs plugin's and the file scheme's path scope is base::is_path_in_scope (base/page_path.h).

}  // namespace velmora::shell
