// The frame rate of a running session: new caps on the two caps filters that fix it, the
// capture filter behind the source and the pre-encode filter behind the drop-only videorate.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// {caps, capture_backend, reason, target_fps} for "capture_rate_caps": system-memory caps for
// the "gdi" backend, D3D11 memory caps for any other. Copies the config under its lock and
// sets the caps with no lock held; a failure leaves the pipeline as it was.
std::expected<json::Value, std::string> set_capture_rate_caps(NativeWebRTCState& state,
                                                              GstElement* pipeline,
                                                              std::uint32_t fps,
                                                              std::string_view reason);

// {caps, reason, target_fps} for "preencode_rate_caps", always system memory; takes no lock.
std::expected<json::Value, std::string>
set_preencode_rate_caps(GstElement* pipeline, std::uint32_t fps, std::string_view reason);

}  // namespace velmora::native_webrtc
