// The DLNA instance's UPnP MediaRenderer: description, service descriptions, SOAP control and
// GENA events of AVTransport, RenderingControl and ConnectionManager, one answer per connection.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/ambrelink/detail/instance.h"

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

// Pure parts, kept apart for tests.
namespace renderer_detail {
// "H+:MM:SS[.fraction]" in milliseconds.
std::optional<std::uint64_t> parse_upnp_time(std::string_view text);
std::string format_upnp_time(std::int64_t ms);
// Title, artist, album, artwork and class of a DIDL-Lite text as the metadata JSON.
std::string didl_metadata_json(std::string_view didl, std::uint32_t* media_kind);
}  // namespace renderer_detail

}  // namespace ambrelink
