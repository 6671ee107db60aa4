// The file-transfer inbox: a WebDAV server without credentials over "file-transfer-webdav" on a
// port the system picks, announced by mDNS and the UDP responder on 8297. Every upload into its
// inbox folders becomes a record and a "file-transfer-incoming-received" event.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "local_servers/inbox/incoming_records.h"
#include "local_servers/webdav/cross_origin.h"
#include "local_servers/webdav/http_types.h"
#include "platform/mdns/mdns.h"
#include "records/json/value.h"
#include "records/records/local_server.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::transfer {

inline constexpr std::string_view kTransferServiceType = "_webdav._tcp.local.";
inline constexpr std::string_view kTransferInstancePrefix = "VelmoraCast_FileTransfer_";

// Starts and stops wait for each other: one at a time, in arrival order. Any thread.
class StartStopLock {
public:
  explicit StartStopLock(boost::asio::io_context& io);
  ~StartStopLock();
  StartStopLock(const StartStopLock&) = delete;
  StartStopLock& operator=(const StartStopLock&) = delete;

  // Released when the returned holder is destroyed.
  boost::asio::awaitable<std::shared_ptr<void>> acquire();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using EmitEvent = std::function<void(const std::string& name, const json::Value& payload)>;

// What the server needs of the application. The pointed-to objects outlive every start, stop
// and request.
struct TransferServerDeps {
  app::TransferServerState* state = nullptr;
  boost::asio::thread_pool* blocking = nullptr;  // folder, mDNS and file work
  std::shared_ptr<StartStopLock> lock;
  EmitEvent emit;
  // The application data folder; the transfer root is its "file-transfer-webdav".
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // The computer's host name without its domain; none when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
  // This computer's IPv4 address on the default route; "127.0.0.1" when it fails.
  std::function<std::expected<std::string, std::string>()> default_route_address;
  std::function<std::expected<mdns::ResponderPtr, std::string>()> create_responder =
      mdns::create_responder;
  std::vector<std::string> allowed_origins = webdav::default_allowed_origins();
  // The UDP port of the responder; 8297 but in tests.
  std::uint16_t discovery_port = 8297;
};

// The instance label: the host name with every space as "_", "PC" without one.
std::string transfer_host_label(const std::optional<std::string>& host_name);

// Answers the running server's service, or starts it: folders, listener, UDP responder, mDNS
// record, serve task. A failed start leaves nothing running and the state untouched.
boost::asio::awaitable<std::expected<records::TransferServiceInfo, std::string>>
ensure_transfer_server_started(TransferServerDeps deps);

// Signals both tasks, withdraws the record and returns once both tasks have ended. Never fails.
boost::asio::awaitable<void> stop_transfer_server(TransferServerDeps deps);

// The stored service while the server counts as running; one lock at a time. Any thread.
std::optional<records::TransferServiceInfo>
check_transfer_server_status(app::TransferServerState& state);

// What every request of one running server shares; immutable while it serves.
struct TransferRequestContext {
  std::filesystem::path root;
  webdav::Handler webdav;
  EmitEvent emit;
  boost::asio::thread_pool* blocking = nullptr;  // the record store's writes
  inbox::WallClock now = [] {
    return std::chrono::system_clock::now();
  };
};

// The inbox's request handling around the WebDAV handler: "/ov_files" removed, a free name for
// an upload of a taken name, the answer logged, a successful inbox upload recorded and
// announced before the answer goes out.
boost::asio::awaitable<webdav::Response>
handle_transfer_server_request(std::shared_ptr<const TransferRequestContext> context,
                               webdav::Request request);

// The target with every leading "/ov_files" removed (an empty rest is "/"), query kept.
std::string strip_ov_files_prefix(std::string_view path, std::string_view query, bool has_query);

}  // namespace velmora::transfer
