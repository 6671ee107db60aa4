// MediaServer's HTTP API: "/index/api/getMediaList" and "/index/api/getMediaPlayerList", each
// answering the envelope {"code", "msg", "data"} (code 0 on success). The secret query value is
// checked on every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bin/mediaserver/registry.h"

namespace velmora::mediaserver {

struct ApiReply {
  unsigned status = 200;
  std::string body;  // JSON text
};

// Answers one request target (path and query); pure apart from reading `registry`.
ApiReply handle_api_request(std::string_view method,
                            std::string_view target,
                            const std::string& secret,
                            const StreamRegistry& registry);

// The request target with the secret query value masked, for log lines.
std::string mask_secret(std::string_view target);

// The application asks a few questions at a time, each on a connection of its own.
inline constexpr std::size_t kMaxApiConnections = 32;

// A request is a GET with a short query; anything beyond these is refused.
inline constexpr std::size_t kApiRequestHeadLimit = 16 * 1024;
inline constexpr std::size_t kApiRequestBodyLimit = 64 * 1024;

// The envelope (code -1) of a refused request: 400, 413 or 431.
ApiReply refusal_reply(unsigned status);

// Serves the API on 127.0.0.1:port on a thread of its own until stop() or destruction; at most
// kMaxApiConnections connections at once.
class ApiServer {
public:
  static std::expected<std::unique_ptr<ApiServer>, std::string>
  start(std::uint16_t port, std::string secret, const StreamRegistry& registry);

  virtual ~ApiServer() = default;

  // The port listened on (the one the system chose when 0 was asked).
  virtual std::uint16_t port() const = 0;

  // Closes the listener and every connection, and joins the thread. Idempotent.
  virtual void stop() = 0;
};

}  // namespace velmora::mediaserver
