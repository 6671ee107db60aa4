// The GDI frame presenter's drawing: a frame scaled into a memory bitmap of the window's size,
// centred on black, copied to the window; repaints from that bitmap. One process-wide surface
// (memory DC and bitmap) exists, owned by the last window drawn into. Any thread; the surface
// lock comes after the pipeline's present_target and present_queue locks, before last_frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window_surface/gdi_surface.h"
#include "receiver/gstreamer_pipeline/present_geometry.h"

namespace velmora::receiver {

// An X window id.
using PresentWindow = std::uint64_t;

// Draws BGRA `pixels` (rows exactly frame_width * 4 bytes) into the window; true when the
// picture reached it. allow_fast_scaling: nearest sampling when nothing is shrunk.
bool present_frame_gdi(PresentWindow window,
                       std::int32_t target_width,
                       std::int32_t target_height,
                       std::int32_t frame_width,
                       std::int32_t frame_height,
                       CropRect crop,
                       const std::uint8_t* pixels,
                       std::size_t length,
                       bool allow_fast_scaling);

// Repaints the window through the caller's DC at width x height from the surface; false when
// the surface is absent, another window's or holds no finished drawing.
bool paint_last_frame_gdi(PresentWindow window,
                          window_surface::gdi::WindowDc* dc,
                          std::int32_t width,
                          std::int32_t height);

// Releases the surface when it belongs to `window`; 0 does nothing.
void release_present_surface(PresentWindow window);

}  // namespace velmora::receiver
