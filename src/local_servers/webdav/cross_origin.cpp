// Origins are echoed only for the web user interface's own pages, so another page in a browser
// on this computer can neither read nor write the shared folders; the Host check stops DNS
// rebinding from turning such a page into a same-origin one.
#include "local_servers/webdav/cross_origin.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <unistd.h>

#include "base/ascii.h"
#include "platform/shell/app_config.h"

namespace velmora::webdav {

namespace {

// Lower case, without the final dot of a fully qualified name.
std::string normal_host(std::string_view name) {
  if (name.ends_with('.')) {
    name.remove_suffix(1);
  }
  return base::lower_ascii(name);
}

std::string read_host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return {};
  }
  return std::string(name.data());
}

std::mutex page_origins_mutex;
std::vector<std::string> page_origins;

bool is_page_origin(const std::string& origin) {
  const std::scoped_lock lock(page_origins_mutex);
  return std::ranges::find(page_origins, origin) != page_origins.end();
}

struct Layer {
  Handler inner;
  std::vector<std::string> origins;
  std::string host_name;
  std::vector<std::string> advertised_hosts;
};

boost::asio::awaitable<Response> answer(std::shared_ptr<const Layer> layer, Request request) {
  // Copied: the request goes on to the handler.
  std::optional<std::string> origin;
  if (const auto value = request.headers.get("Origin")) {
    origin = std::string(*value);
  }
  const bool echoed =
      origin && (std::ranges::find(layer->origins, *origin) != layer->origins.end() ||
                 is_page_origin(*origin));
  const std::optional<std::string_view> host = request.headers.get("Host");
  Response response;
  if (request.method == "OPTIONS") {
    // Compliance class 1: file managers mount no server without it (RFC 4918, 10.1).
    response.headers.set("DAV", "1");
    response.headers.set("Access-Control-Allow-Methods", kAllowedMethods);
    response.headers.set("Access-Control-Allow-Headers", kAllowedHeaders);
  } else if (host && !is_allowed_host(*host, layer->host_name, layer->advertised_hosts)) {
    response.status = 421;
  } else if (origin && !echoed) {
    response.status = 403;
  } else {
    auto task = layer->inner(std::move(request));
    response = co_await std::move(task);
  }
  if (echoed) {
    response.headers.set("Access-Control-Allow-Origin", *origin);
  }
  if (origin) {
    response.headers.set("Vary", "Origin");
  }
  co_return response;
}

}  // namespace

std::vector<std::string> default_allowed_origins() {
  return {std::string(shell::kAppOrigin)};
}

void add_page_origin(std::string origin) {
  if (origin.empty() || origin == "null") {
    return;
  }
  const std::scoped_lock lock(page_origins_mutex);
  if (std::ranges::find(page_origins, origin) == page_origins.end()) {
    page_origins.push_back(std::move(origin));
  }
}

bool is_allowed_host(std::string_view host,
                     std::string_view host_name,
                     const std::vector<std::string>& advertised_hosts) {
  std::string_view name = host;
  if (name.starts_with('[')) {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    const std::string literal(name.substr(1, close - 1));
    in6_addr address{};
    return ::inet_pton(AF_INET6, literal.c_str(), &address) == 1;
  }
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (name.find(':', colon + 1) != std::string_view::npos) {
      return false;
    }
    name = name.substr(0, colon);
  }
  if (name.empty()) {
    return false;
  }
  const std::string wanted = normal_host(name);
  in_addr v4{};
  if (::inet_pton(AF_INET, wanted.c_str(), &v4) == 1) {
    return true;
  }
  if (wanted == "localhost") {
    return true;
  }
  if (!host_name.empty()) {
    const std::string own = normal_host(host_name);
    if (wanted == own || wanted == own + ".local") {
      return true;
    }
  }
  return std::ranges::any_of(advertised_hosts, [&wanted](const std::string& advertised) {
    return !advertised.empty() && normal_host(advertised) == wanted;
  });
}

Handler with_cross_origin(Handler inner, CrossOriginOptions options) {
  auto layer = std::make_shared<Layer>();
  layer->inner = std::move(inner);
  // "null" is the origin of sandboxed and file pages: never one of ours.
  for (std::string& origin : options.allowed_origins) {
    if (!origin.empty() && origin != "null") {
      layer->origins.push_back(std::move(origin));
    }
  }
  layer->host_name = options.host_name ? *options.host_name : read_host_name();
  layer->advertised_hosts = std::move(options.advertised_hosts);
  return [layer = std::shared_ptr<const Layer>(std::move(layer))](Request request) {
    return answer(layer, std::move(request));
  };
}

}  // namespace velmora::webdav
