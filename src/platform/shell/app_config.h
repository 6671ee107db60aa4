// The application configuration handed to the shell: identity, the windows made at
// start-up, the embedded assets, the capability of plugin commands and the HTTP allow list.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_store.h"
#include "platform/shell/shell.h"

namespace velmora::shell {

// The app's own origin; pages of every window are served from here.
inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://app";

// One URL pattern of the HTTP plugin's allow list: scheme and host match exactly; `path` matches
// exactly, or, when it ends in "*", any address path (query included) that begins with the rest.
// The port must be the scheme's default unless `any_port` is set. With `lan_host` the host is
// not compared: any IPv4 literal of a private or link-local network matches instead.
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::string path;
  bool any_port = false;
  bool lan_host = false;
};

struct Capability {
  std::set<std::string> windows;   // labels the capability covers
  std::set<std::string> commands;  // "plugin|command", e.g. "store|get"
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowOptions> windows;  // created before `ready`, in this order
  std::shared_ptr<const AssetStore> assets;
  Capability capability;
  std::vector<UrlPattern> http_allow;
  // Extra connect-src origins of the content-security policy besides self and loopback.
  std::vector<std::string> connect_origins;
};

// The maker's hosts of the HTTP allow list (build settings VELMORA_CS_HOST, VELMORA_API_HOST).
std::string_view customer_service_host();
std::string_view api_host();

// The main window (hidden, 1020 x 670, decorations on), the capability, the four
// allow-list patterns. `assets` is left empty: the caller adds the decompressed store.
AppConfig default_app_config();

// The address of a window's page: velmora://app/index.html#<route>, or `options.url`.
std::string window_address(const WindowOptions& options);

}  // namespace velmora::shell
