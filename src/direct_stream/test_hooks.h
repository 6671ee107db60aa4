// Test-only settings and hooks of the direct stream, used by the harness, never the program.
#pragma once

#include <chrono>

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::direct_stream {

// Every later start's GStreamer preparation takes `extra` longer, inline as a slow one would.
void set_extra_gstreamer_preparation(std::chrono::milliseconds extra);

// Answers three commands ahead of the dispatcher: "test_direct_registry", the registered channel
// entries (name and running), whether a pipeline is registered and its sender's counters;
// "test_direct_gst_extra" {"ms"}, set_extra_gstreamer_preparation; "test_direct_clock"
// {"manual": true} or {"advance_ms": n}, the video channel's reconnection clock made manual or
// moved on. After the back end started, on the main thread.
void install_test_hooks(app::App& app);

}  // namespace velmora::direct_stream
