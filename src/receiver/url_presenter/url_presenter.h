// Draws the URL player's pictures into the cast surface window: XRender first, the GDI frame
// presenter when XRender fails or CAST_URL_RENDERER is "gdi". Keeps the last picture for
// repaints and logs its drawing times every 5 seconds. One process-wide state behind the
// presenter lock, taken after the URL player's target lock and before the GDI surface lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

typedef struct _GstSample GstSample;

namespace velmora::receiver {

// An X window id.
using UrlWindow = std::uint64_t;

// Draws a BGRA sample (borrowed; the presenter keeps its own reference) into the window's
// width x height client area; true when it was drawn. Any thread.
bool present_url_frame(UrlWindow window,
                       std::int32_t width,
                       std::int32_t height,
                       GstSample* sample);

// The window's paint: true when it was repainted by XRender or a picture is being presented
// right now; false tells the caller to repaint through paint_last_frame_gdi. Never waits for
// the presenter lock.
bool repaint_url_frame(UrlWindow window, std::int32_t width, std::int32_t height);

// Empties the state when it belongs to `window`, and releases the GDI surface of `window`.
void reset_url_presenter(std::optional<UrlWindow> window);

// Test seam: the clock of the timing window; an empty function restores the steady clock.
void set_url_presenter_clock(std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace velmora::receiver
