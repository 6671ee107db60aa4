// The running session's live controls: a keyframe asked for by the page and a new fit mode
// laid out on the running pipeline. Both block: call them on the blocking pool.
#pragma once

#include <expected>
#include <string>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// The keyframe result; a suppressed request is an answer with `skipped` true, not a failure.
std::expected<json::Value, std::string> request_native_webrtc_keyframe(NativeWebRTCState& state);

// Stores `fit_mode` as given (any text but "cover" and "fill" lays out as "contain") and
// applies the new layout to the running pipeline.
std::expected<void, std::string> update_native_webrtc_fit_mode(NativeWebRTCState& state,
                                                               const std::string& fit_mode);

}  // namespace velmora::native_webrtc
