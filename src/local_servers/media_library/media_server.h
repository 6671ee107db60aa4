// The media library server: shares one folder over WebDAV on the chosen TCP port, with its UDP
// discovery responder on 8296 and its mDNS record, its settings saved and the tray kept in step.
// Its run-time state is the managed MediaServerState; this object only adds the start guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "platform/mdns/mdns.h"
#include "records/json/value.h"
#include "records/records/local_server.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::discovery {
class TaskDone;
}  // namespace velmora::discovery

namespace velmora::media_library {

struct MediaServerDeps {
  app::MediaServerState* state = nullptr;
  boost::asio::io_context* io = nullptr;         // where the serve and responder tasks run
  boost::asio::thread_pool* blocking = nullptr;  // counts, file work, mDNS calls
  // Any thread (the bridge's emit).
  std::function<void(const std::string&, const json::Value&)> emit;
  std::function<std::expected<void, std::string>(const records::MediaServerConfig&)> save_config;
  std::function<std::expected<mdns::ResponderPtr, std::string>()> create_responder;
  // The IPv4 address the mDNS record carries; 127.0.0.1 when none can be found.
  std::function<std::string()> advertised_address;
  // This computer's name for the discovery reply.
  std::function<std::string()> host_name;
  // Origins the cross-origin layer echoes (the web user interface's own).
  std::vector<std::string> allowed_origins;
};

// The default-route interface's IPv4 address, else "127.0.0.1". Does not block.
std::string default_route_address();

// gethostname, invalid UTF-8 replaced; "PC-Media-Server" when it cannot be read.
std::string media_host_name();

class MediaLibraryServer {
public:
  explicit MediaLibraryServer(MediaServerDeps deps) : deps_(std::move(deps)) {}

  // A runtime task. The counts of the folder (never walked: zeros and "未扫描"), or the error
  // text shown to the user. A start while another start runs fails as one while running. A
  // start that fails leaves nothing running (the mDNS failure included).
  boost::asio::awaitable<std::expected<records::MediaStats, std::string>>
  start_media_server(std::string path,
                     std::uint16_t port,
                     std::optional<std::string> username,
                     std::optional<std::string> password);

  // Never fails; in any state it saves auto_start false, resets the tray and emits the event.
  // Answered once the serve task and the responder have ended, so their ports are free again.
  boost::asio::awaitable<void> stop_media_server();

  const MediaServerDeps& deps() const { return deps_; }

private:
  boost::asio::awaitable<std::expected<records::MediaStats, std::string>>
  start_guarded(std::string path,
                std::uint16_t port,
                std::optional<std::string> username,
                std::optional<std::string> password);
  // Stops the serve task and the responder a failing start has spawned, waits for both to end
  // and answers `failure`.
  boost::asio::awaitable<std::expected<records::MediaStats, std::string>>
  undo_start(std::shared_ptr<discovery::TaskDone> served,
             std::shared_ptr<discovery::TaskDone> answered,
             std::string failure);
  void show_running(const std::string& address, std::uint16_t port);
  void show_stopped();

  MediaServerDeps deps_;
  std::atomic<bool> starting_{false};
  // The ends of the tasks the last start spawned, for the stop to wait on.
  app::PoisonMutex<std::vector<std::shared_ptr<discovery::TaskDone>>> spawned_;
};

using MediaLibraryServerPtr = std::shared_ptr<MediaLibraryServer>;

// The counts a start and scan_media_folder answer, made on the blocking pool; the failure text
// when that job fails.
boost::asio::awaitable<std::expected<records::MediaStats, std::string>>
count_media_files_on(boost::asio::thread_pool& pool, std::string path);

}  // namespace velmora::media_library
