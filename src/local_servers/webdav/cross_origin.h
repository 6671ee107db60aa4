// The cross-origin layer shared by the WebDAV servers: answers every OPTIONS itself, echoes only
// the web user interface's own origins, refuses other origins and unknown Host names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_servers/webdav/http_types.h"

namespace velmora::webdav {

inline constexpr std::string_view kAllowedMethods =
    "GET,POST,PUT,DELETE,OPTIONS,HEAD,PATCH,PROPFIND,PROPPATCH,MKCOL,COPY,MOVE,LOCK,UNLOCK";
inline constexpr std::string_view kAllowedHeaders =
    "authorization,content-type,accept,origin,user-agent,cache-control,pragma,depth,destination,"
    "if,overwrite,translate,range,content-length,timeout,x-requested-with,x-qzc-sender-ip,"
    "x-qzc-device-id,x-qzc-device-name,x-qzc-device-type,lock-token,xml";

struct CrossOriginOptions {
  // Origins echoed in Access-Control-Allow-Origin, exactly as a browser sends them: the
  // shell's "velmora://app" and, under the test harness, the origin it serves the page from.
  std::vector<std::string> allowed_origins{};
  // Host names besides IP literals, "localhost" and this computer's name: the mDNS hosts the
  // caller advertises ("VelmoraCast_Media.local.").
  std::vector<std::string> advertised_hosts{};
  // This computer's name; none reads it with gethostname.
  std::optional<std::string> host_name{};
};

// The web user interface's own origin in the application.
std::vector<std::string> default_allowed_origins();

// Another origin the web user interface is served from in this process (the test harness serves
// the page over HTTP); every layer, running or started later, echoes it too. Any thread.
void add_page_origin(std::string origin);

// Whether a Host header value (port included or not) names this server: an IP literal,
// "localhost", `host_name` bare or with ".local", or one of `advertised_hosts`.
bool is_allowed_host(std::string_view host,
                     std::string_view host_name,
                     const std::vector<std::string>& advertised_hosts);

// `inner` behind the layer. OPTIONS: 200 from the layer with "DAV: 1", never `inner`. Others:
// 421 for a Host not naming this server, 403 for an Origin not allowed, else `inner` with the
// origin echoed.
Handler with_cross_origin(Handler inner, CrossOriginOptions options);

}  // namespace velmora::webdav
