// The harness's HTTP + WebSocket server on loopback: embedded assets at "/", the bridge at
// "/ipc" ("/ipc?window=<label>" names the window the page stands for; default "main").
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/shell/asset_store.h"
#include "tests/harness/harness_hub.h"

namespace velmora::harness {

class WsServer {
public:
  // Binds `host`:`port` (port 0: a free one) and starts serving on its own thread.
  static std::expected<std::unique_ptr<WsServer>, std::string> start(Hub& hub,
                                                                     shell::AssetStorePtr assets,
                                                                     const std::string& host,
                                                                     std::uint16_t port,
                                                                     std::string csp);
  virtual ~WsServer() = default;
  virtual std::uint16_t port() const = 0;
  // Closes the listener and every connection and joins the thread. Idempotent.
  virtual void stop() = 0;
};

using WsServerPtr = std::unique_ptr<WsServer>;

}  // namespace velmora::harness
