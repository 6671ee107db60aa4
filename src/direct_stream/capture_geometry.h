// What the direct pipeline captures and where the picture sits on the encoded canvas: the
// monitor index, the window, the GDI window crop, the captured size, the fit rectangle, and the
// fit-mode change on a running pipeline.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fit_rect.h"
#include "platform/capture/capture.h"
#include "records/records/mirroring.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::direct_stream {

using MonitorList = std::expected<std::vector<capture::MonitorInfo>, std::string>;
using WindowList = std::expected<std::vector<capture::WindowInfo>, std::string>;

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

enum class CaptureBackend { gdi, d3d11 };

// Which monitor the request means: its handle, then its index, then a "monitor-N"/"display-N"
// source, then the monitor the crop window overlaps most, else 0. A list that could not be
// taken counts as empty. Never fails.
std::uint32_t resolve_monitor_index(const records::MirrorConfig& request,
                                    const MonitorList& monitors);

// "pontiro-tcp | resolved capture source_id=… monitor_index=… monitor_handle=…".
std::string resolved_capture_line(const records::MirrorConfig& request, std::uint32_t index);

// Sources beginning "window-" are windows; every other source is a monitor.
bool is_window_source(const std::optional<std::string>& source_id);

// The XID after every leading "window-"; 0 when the rest is not an unsigned decimal number.
std::uint64_t window_id_of_source(std::string_view source_id);

// The monitor's size, or `output` when the index is not in the list or a side is 0.
FrameSize monitor_capture_size(const MonitorList& monitors, std::uint32_t index, FrameSize output);

// The window's outer size, or `output` when the window is gone or a side is 0.
FrameSize window_capture_size(const WindowList& windows, std::uint64_t window_id, FrameSize output);

struct GdiWindowCrop {
  std::string element;  // "videocrop left=… top=… right=… bottom=…"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The part of monitor `index` that the request's window covers; fails with the user's text
// when the window has no usable rectangle, the monitor is gone or they do not overlap.
std::expected<GdiWindowCrop, std::string> resolve_gdi_window_crop(
    const records::MirrorConfig& request, const MonitorList& monitors, std::uint32_t index);

// The capture part of the description for one request.
struct CaptureSource {
  std::string element;              // the source element text
  std::optional<std::string> crop;  // the videocrop element of a GDI window capture
  FrameSize captured;               // the size the fit uses
};

// The source element text, crop and captured size for `backend`; the monitor and window lists
// come from `capture`, taken afresh. Fails only for a GDI window whose crop cannot be resolved.
// Logs the HMONITOR line of a d3d11 monitor by handle and the GDI window geometry.
std::expected<CaptureSource, std::string> build_capture_source(const records::MirrorConfig& request,
                                                               CaptureBackend backend,
                                                               std::uint32_t monitor_index,
                                                               capture::Capture& capture,
                                                               FrameSize output);

// The scaled picture on the output canvas; an absent mode is "contain".
base::FitRect
capture_fit_rect(const std::optional<std::string>& fit_mode, FrameSize captured, FrameSize output);

// Re-fits the running picture for `mode` on `pipeline` (a bin with the elements
// "precompose_scale_caps", "fit_comp" and "fit_outcaps"): the scaled caps and the compositor's
// "sink_0" pad follow the mode, the output caps keep `output`. A missing element or pad skips its
// step. Never fails; any thread (GStreamer applies the properties to the following frames).
void apply_fit_mode(GstElement* pipeline,
                    std::string_view mode,
                    FrameSize captured,
                    FrameSize output);

}  // namespace velmora::direct_stream
