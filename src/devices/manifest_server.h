// The manifest server: one HTTP route, "/manifest", telling the maker's televisions what this
// computer runs. It listens on every IPv4 interface at a port the system picks, until the exit
// withdrawal drops its stop signal.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/lifecycle.h"
#include "devices/service_advert.h"
#include "records/json/value.h"

namespace velmora::devices {

// Open connections at most, in all and from one peer; a television asks one question at a time.
inline constexpr std::size_t kMaxManifestConnections = 32;
inline constexpr std::size_t kMaxManifestConnectionsPerPeer = 8;

// Read afresh from the states on every call; takes one lock at a time.
json::Value manifest_handler(const MakerServiceDeps& deps);

struct ManifestAnswer {
  unsigned status = 200;
  std::optional<std::string> content_type;
  std::optional<std::string> allow;
  std::string body;
  bool send_body = true;  // false for HEAD: the headers of GET, no body
};

// The answer for one request; `manifest` writes the body when the route needs it.
ManifestAnswer answer_manifest_request(std::string_view method,
                                       std::string_view target,
                                       const std::function<std::string()>& manifest);

// Binds, starts serving on the calling coroutine's executor, records the stop signal and the
// port, then registers the mDNS record. A task of the shared runtime.
boost::asio::awaitable<std::expected<void, std::string>> start_maker_service(MakerServiceDeps deps);

// The start-up task: start_maker_service, its failure logged.
boost::asio::awaitable<void> run_maker_service_start_task(MakerServiceDeps deps);

// The start task in the setup hook and the withdrawal in the exit sequence.
void register_maker_service(app::Lifecycle& lifecycle, MakerServiceDeps deps);

}  // namespace velmora::devices
