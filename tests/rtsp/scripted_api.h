// Scripted media-server API peers for the RTSP tests: raw replies that end with the connection,
// as the real server's "Connection: close" replies do, and a port nobody listens on.
#pragma once

#include <cstdint>
#include <string>

#include <unistd.h>

#include "fakes/loopback_http_server.h"
#include "fakes/loopback_listener.h"
#include "rtsp/media_server_api.h"

namespace velmora::rtsp::testing {

// `text` sent as it stands, then the connection closes.
inline velmora::testing::CannedReply raw_reply(std::string text) {
  velmora::testing::CannedReply reply;
  reply.raw = std::move(text);
  return reply;
}

// A 200 reply carrying `body`.
inline velmora::testing::CannedReply ok_json(const std::string& body) {
  return raw_reply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body);
}

// A loopback port nothing listens on: bound once, then closed.
inline int closed_port() {
  const velmora::testing::LoopbackListener listener = velmora::testing::listen_on_loopback();
  ::close(listener.fd);
  return listener.port;
}

inline MediaServerApi api_at(int port, std::string secret = "s3cr3t-value-0000") {
  return MediaServerApi{.port = static_cast<std::uint16_t>(port), .secret = std::move(secret)};
}

// The connect failure of `port` as the client words it.
inline std::string refused_text(int port) {
  return "connect 127.0.0.1:" + std::to_string(port) + " failed: Connection refused (os error 111)";
}

}  // namespace velmora::rtsp::testing
