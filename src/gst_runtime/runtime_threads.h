// The GStreamer runtime's own threads: the GLib main loop, the initialisation watchdog and the
// registry generation. They belong to the process; at its exit the main loop is quit first,
// then every one of them is woken and joined.
#pragma once

#include <expected>
#include <string>

#include "base/thread_group.h"

namespace velmora::gst {

// The process's group. The application stops it in its exit sequence; an exit handler
// registered on first use stops it in every other process.
base::ThreadGroup& runtime_threads();

// Starts the unnamed thread that runs GLib's default main context (GStreamer promises finish
// there) until `threads` stops: the stop quits the loop, also one that has not begun to run.
std::expected<void, std::string> start_glib_main_loop(base::ThreadGroup& threads);

}  // namespace velmora::gst
