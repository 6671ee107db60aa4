// The stable DLNA front: a renderer of our own, announced by SSDP and served over HTTP on the
// bind address, that stands before the receiver library's DLNA instance on 127.0.0.1 and keeps
// what controllers see the same across restarts of the library and of the application.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// In the area's namespace, where the cast state names the front.
namespace velmora::cast {

struct StableDlnaConfig {
  std::string device_uuid;  // lower-case 8-4-4-4-12; empty when the identity could not be loaded
  std::string friendly_name;
  std::string bind_ip;  // dotted IPv4
  std::uint16_t http_port = 49183;
  std::uint16_t sdk_port = 49190;
};

// Shared by the holder in the cast state, the two front threads and every connection thread;
// released with the last of them.
class StableDlnaFront {
public:
  explicit StableDlnaFront(const StableDlnaConfig& config);

  StableDlnaFront(const StableDlnaFront&) = delete;
  StableDlnaFront& operator=(const StableDlnaFront&) = delete;

  // Never changed after the start.
  const std::string device_uuid;
  const std::string friendly_name;
  const std::string bind_ip;
  const std::uint16_t http_port;
  const std::uint16_t sdk_port;

  // Goes from false to true once; read without a lock by the front's threads.
  std::atomic<bool> stop_requested{false};
  // Set by the listener thread once it has closed its listeners: a restart waits for it.
  std::atomic<bool> listeners_closed{false};

  // The library's segment as last learned; empty until then. Copy it out, never hold the lock
  // across network work.
  std::string sdk_segment() const;
  void set_sdk_segment(std::string segment);

  // `device_uuid` without its dashes: the segment in every address the front announces.
  std::string stable_segment() const;

private:
  mutable std::mutex sdk_segment_mutex_;
  std::string sdk_segment_;
};

using StableDlnaFrontPtr = std::shared_ptr<StableDlnaFront>;

// Learns the library's segment (a failure is only logged), binds the main listener and, off
// loopback and on a distinct port, the legacy-address entrance, then starts "cast-stable-http"
// and "cast-stable-ssdp". The threads are kept process-wide: the sockets they make live in the
// network namespace of the calling thread. Any thread.
std::expected<StableDlnaFrontPtr, std::string> start_stable_dlna(const StableDlnaConfig& config);

// Sets the stop flag, logs the stop line and lets go of the caller's share. The threads see the
// flag and end by themselves: the accept loop within about 50 ms, the announcer within 500 ms;
// library exchanges and request reads under way end within 100 ms, so the front is gone within
// a second (only an answer to a client that stopped reading waits out its 10 s send time-out).
// Any thread; a null front does nothing.
void stop_stable_dlna(StableDlnaFrontPtr front);

// Joins every front thread that has ended or ends within `limit`; true when none is left
// running. Called at exit after the stop (a thread still running then stays in a registry that
// is never destroyed, so it cannot hold the exit up), and by each start for earlier fronts.
bool join_stable_dlna_threads(std::chrono::milliseconds limit);

// The library's root description fetched and its segment stored in the front. The failure is
// "拉取根描述失败: " + the exchange's error or "根描述里找不到段". Any thread.
std::expected<std::string, std::string> learn_sdk_segment(StableDlnaFront& front);

// The segment after the first "/dlna/renderers/" of a root description: exactly 32 hex digits.
std::expected<std::string, std::string> extract_sdk_segment(std::string_view description);

}  // namespace velmora::cast

namespace velmora::cast::stable_dlna {

using cast::extract_sdk_segment;
using cast::join_stable_dlna_threads;
using cast::learn_sdk_segment;
using cast::StableDlnaConfig;
using cast::StableDlnaFront;
using cast::StableDlnaFrontPtr;
using cast::start_stable_dlna;
using cast::stop_stable_dlna;

}  // namespace velmora::cast::stable_dlna
