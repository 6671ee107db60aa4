// Test-only settings and hooks of the direct stream, used by the harness, never the program.
#pragma once

#include <chrono>

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::direct_stream {

// Every later start's GStreamer preparation takes `extra` longer, inline as a slow one would.
void set_extra_gstreamer_preparation(std::chrono::milliseconds extra);

// Answers two commands ahead of the dispatcher: "test_direct_registry", the registered channel
// entries (name and running) and whether a pipeline is registered; "test_direct_gst_extra" {"ms"},
// set_extra_gstreamer_preparation. After the back end started, on the main thread.
void install_test_hooks(app::App& app);

}  // namespace velmora::direct_stream
