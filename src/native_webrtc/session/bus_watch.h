// The sender pipeline's bus watch: end of stream, errors, warnings and the pipeline's own state
// changes become log lines and recent events; an error also becomes the session's last error.
// It never touches the pipeline or the session's running flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _GstBus GstBus;          // NOLINT(readability-identifier-naming): GStreamer's
typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming)
typedef struct _GstMessage GstMessage;  // NOLINT(readability-identifier-naming)

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// Adds the bus's signal watch on the default main context (run by the GStreamer runtime's GLib
// thread, so one message at a time) and connects the handler to "message" ("message::DETAIL"
// with a detail). The handler's data is freed with the connection. Returns the handler id.
unsigned long connect_bus_watch(GstBus* bus,
                                std::optional<std::string_view> detail,
                                NativeWebRTCState& state,
                                std::string pipeline_name);

// Removes the pipeline's signal watch and the handler; a pipeline without one is left alone.
// For the stop, before the pipeline is released. The pipeline is borrowed.
void disconnect_bus_watch(GstElement* pipeline);

// The handler for one message. Runs on the main-loop thread.
void native_webrtc_bus_watch(NativeWebRTCState& state,
                             const std::string& pipeline_name,
                             GstMessage* message);

}  // namespace velmora::native_webrtc
