// Helpers around the offer/answer exchange of the pipeline's webrtcbin "webrtc": SDP and
// candidate summaries, the once-per-session offer request and its reply, connection-state
// readers, and two helpers of the session start.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/gst_ptr.h"
#include "native_webrtc/signalling_text.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// Pushes an event to the page; a missing sink or a failed emission is ignored. Any thread.
void emit_quietly(NativeWebRTCState& state, const std::string& name, const json::Value& payload);

// Starts one create-offer unless one is outstanding or the session has its offer already;
// true when it started one. Any thread: the flag's lock makes check-and-set atomic.
bool request_native_offer(NativeWebRTCState& state, GstElement* webrtcbin, std::string reason);

// The reply of a create-offer `promise` (no longer pending): clears the in-flight flag first,
// then sets the offer as local description, stamps the timeline, records "offer_created" and
// emits "native-webrtc-offer"; an unusable reply records "offer_request_failed". Runs on the
// thread webrtcbin answers on.
void on_offer_created(NativeWebRTCState& state,
                      const std::string& reason,
                      GstElement* webrtcbin,
                      GstPromise* promise);

// "(<type name>) <GLib's rendering of the value>", or "Unsupported(<name>)" when the element's
// class has no such property.
std::string read_property_text(GstElement* element, const char* property);

// By the pipeline's element "webrtc": ICE CONNECTED or COMPLETED, or peer CONNECTED.
bool is_webrtc_connected(GstElement* pipeline);
// Either state FAILED or CLOSED.
bool is_webrtc_failed(GstElement* pipeline);

// Starts the session's runtime probe task on the shared runtime (which joins it at exit).
void spawn_native_webrtc_task(NativeWebRTCState& state,
                              std::string session_id,
                              bool sender_verbose_logs_enabled);

// The message of a failure caught while a pipeline description was parsed: its text when it
// carries one, else "unknown panic payload".
std::string caught_failure_text(std::exception_ptr failure);

}  // namespace velmora::native_webrtc
