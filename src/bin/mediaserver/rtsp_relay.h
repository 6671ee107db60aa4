// The RTSP side of MediaServer on gst-rtsp-server: publishers ANNOUNCE and RECORD a path
// ("app/stream", the stream part may hold "/"), players DESCRIBE, SETUP and PLAY it. Each
// publisher's streams are parsed and handed, sample by sample, to every player's pipeline of
// the same path.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "bin/mediaserver/registry.h"

namespace velmora::mediaserver {

// The stream path of a request path: without leading and trailing "/".
std::string stream_path_of(const std::string& request_path);

// Whether a peer address may publish: only this computer (127.0.0.0/8, ::1) may.
bool may_publish(const std::string& peer_ip);

class RtspRelay {
public:
  // Listens on 0.0.0.0:port (players come from the LAN) and attaches to the default main
  // context, which the caller runs. GStreamer must be initialised.
  static std::expected<std::unique_ptr<RtspRelay>, std::string> start(std::uint16_t port,
                                                                      StreamRegistry& registry);

  ~RtspRelay();
  RtspRelay(const RtspRelay&) = delete;
  RtspRelay& operator=(const RtspRelay&) = delete;

  struct Impl;

private:
  explicit RtspRelay(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::mediaserver
