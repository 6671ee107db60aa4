// The cast surface window's process-wide facts that the phone receiver's pointer state reads:
// the window itself (0 until the cast surface exists) and the left press it last recorded.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::cast {

// A press in the client coordinates of the receiver window, the cast surface's owner.
struct CastSurfaceClick {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const CastSurfaceClick&, const CastSurfaceClick&) = default;
};

// The cast surface's X window id; 0 while there is none. Read without a lock.
std::uint64_t cast_surface_window();

// Set by the cast surface window when it is made (and to 0 when it goes).
void set_cast_surface_window(std::uint64_t window);

// The press recorded since the last call, cleared by the call; none without one.
std::optional<CastSurfaceClick> take_cast_surface_click();

// Called by the cast surface window on a left-button press.
void record_cast_surface_click(CastSurfaceClick click);

}  // namespace velmora::cast
