// Keeps the fit stage right while a session runs and its source changes size: caps events on
// the stage (streaming threads) and the window-geometry watch (the shared runtime) share one
// stored source size, and whichever stores a new size first applies the new layout.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "records/json/value.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// A source id "window-..." names one captured window.
bool is_window_capture(const records::NativeWebRTCConfig& config);

// A caps event seen ahead of the download and scaling: stores a changed source size and
// re-lays the stage out on `pipeline`, recording what it did. Any thread.
void relayout_for_source_caps(NativeWebRTCState& state, GstElement* pipeline, const GstCaps* caps);

// Places the picture on `pad` (the compositor's first input) for caps arriving there, under
// the configuration lock. Any thread.
void place_fit_pad(NativeWebRTCState& state, GstPad* pad, const GstCaps* caps);

// The data of the "window_geometry_updated" record when a layout was applied, none when there
// was nothing to do; the error text when the lock or the layout failed. Blocks while the
// stage's properties are set.
using WindowGeometryOutcome = std::expected<std::optional<json::Value>, std::string>;

WindowGeometryOutcome update_layout_for_window_geometry(NativeWebRTCState& state,
                                                        GstElement* pipeline,
                                                        std::int32_t width,
                                                        std::int32_t height,
                                                        std::string_view trigger);

}  // namespace velmora::native_webrtc
