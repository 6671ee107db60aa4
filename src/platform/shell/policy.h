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

// The HTTP plugin's allow list.
bool url_matches(const UrlPattern& pattern, std::string_view url);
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
