// The fit stage of the sender pipeline: where the source sits in the output frame ("contain",
// "cover", "fill"), the stage's pipeline text with metrics for the logs, applying a new layout
// to a running pipeline, and the size of the source to fit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gst/gst.h>

#include "base/fit_rect.h"
#include "records/json/record.h"
#include "records/json/value.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// The scaled source in the output frame; x and y go negative where "cover" cuts off. The
// senders' shape, without their even-size rounding.
using NativeFitRect = base::FitRect;

struct FitLayout {
  // "compositor name=fit_comp ... ! capsfilter name=fit_outcaps caps=..."
  std::string pipeline_fragment;
  // {fit_mode, metrics, runtime, segment_kind}
  json::Value layout;
};

// Pure. Any mode but "cover" and "fill" computes as "contain".
NativeFitRect compute_native_fit_rect(std::string_view fit_mode,
                                      std::int32_t source_width,
                                      std::int32_t source_height,
                                      std::int32_t target_width,
                                      std::int32_t target_height);

// Pure; note the target comes before the source here.
FitLayout compute_fit_layout(std::string_view fit_mode,
                             std::int32_t target_width,
                             std::int32_t target_height,
                             std::int32_t source_width,
                             std::int32_t source_height);

// Puts a layout's `runtime` into the running fit stage (precompose_scale_caps, fit_comp's
// sink_0, fit_outcaps) and asks for a keyframe. Stops at the first failure, leaving what was
// set in place. Any thread: it relies on GStreamer's thread-safe property setting.
std::expected<json::Value, std::string>
apply_fit_layout(NativeWebRTCState& state, GstElement* pipeline, const json::Value& layout);

// "[Native WebRTC][<label>] mode=... contain_scale=..." at information level.
void log_fit_layout(std::string_view label, const json::Value& metrics);
// "[Native WebRTC][<label>Runtime] segment_kind=... runtime={...}" at information level.
void log_segment_runtime(std::string_view label, const json::Value& layout);

// The live client size of the window a "window-<id>" source names, else the configured size.
// Blocks while the X server answers.
std::pair<std::uint32_t, std::uint32_t>
window_source_size(const records::NativeWebRTCConfig& config);
std::pair<std::uint32_t, std::uint32_t>
effective_source_size(const records::NativeWebRTCConfig& config);

// The fixed, positive width and height of the caps' first structure.
std::optional<std::pair<std::int32_t, std::int32_t>> caps_dimensions(const GstCaps* caps);

}  // namespace velmora::native_webrtc

// Their written forms, fields in declared order (the layout object itself sorts its keys).
VELMORA_JSON_RECORD(velmora::native_webrtc::NativeFitRect,
                    field("width", &R::width),
                    field("height", &R::height),
                    field("x", &R::x),
                    field("y", &R::y));
VELMORA_JSON_RECORD(velmora::native_webrtc::FitLayout,
                    field("pipeline_fragment", &R::pipeline_fragment),
                    field("layout", &R::layout));
