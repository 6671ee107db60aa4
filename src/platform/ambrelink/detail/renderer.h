// The DLNA instance's UPnP MediaRenderer: description, service descriptions, SOAP control and
// GENA events of AVTransport, RenderingControl and ConnectionManager, one answer per connection.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/ambrelink/detail/instance.h"
#include "platform/ambrelink/detail/soap.h"

namespace ambrelink {

class Renderer : public PlaybackObserver {
public:
  // Listens on the instance's bind address and port under a new path segment.
  static std::expected<std::unique_ptr<Renderer>, std::string> start(Instance& instance);
  ~Renderer() override;

  // Ends the listener, its connections and the event sender; joins them all.
  virtual void stop() = 0;
  virtual const std::string& segment() const = 0;
  // The port listened on (the configured one, or the system's pick for 0).
  virtual std::uint16_t port() const = 0;

protected:
  Renderer() = default;
};

}  // namespace ambrelink
