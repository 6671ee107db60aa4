// MediaServer's HTTP API: "/index/api/getMediaList" and "/index/api/getMediaPlayerList", each
// answering the envelope {"code", "msg", "data"} (code 0 on success). The secret query value is
// checked on every request.
#pragma once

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

// Serves the API on 127.0.0.1:port on a thread of its own until stop() or destruction.
class ApiServer {
public:
  static std::expected<std::unique_ptr<ApiServer>, std::string>
  start(std::uint16_t port, std::string secret, const StreamRegistry& registry);

  virtual ~ApiServer() = default;

  // Closes the listener and every connection, and joins the thread. Idempotent.
  virtual void stop() = 0;
};

}  // namespace velmora::mediaserver
