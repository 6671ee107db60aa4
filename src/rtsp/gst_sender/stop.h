// The sender slots of the streaming state: storing what a sender started, stopping the
// in-process publisher, and ending everything the RTSP senders left running.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "rtsp/child_program.h"
#include "rtsp/loopback_audio_bridge.h"

namespace velmora::app {
struct StreamingState;
}  // namespace velmora::app

namespace velmora::rtsp {

class WindowsGstreamerRtspPublisher;

// Each replaces what its slot held: an old child handle is released (its program keeps
// running), an old bridge is stopped. A poisoned slot fails and leaves the new content unstored
// (it is released).
std::expected<void, std::string> store_media_server_child(app::StreamingState& state,
                                                          ChildProgramPtr child);
std::expected<void, std::string> store_ffmpeg_child(app::StreamingState& state,
                                                    ChildProgramPtr child);
std::expected<void, std::string> store_audio_bridge(app::StreamingState& state,
                                                    std::shared_ptr<LoopbackAudioBridge> bridge);

// Raises the stop flag of the publisher in its slot, if any, leaving it running: after this
// its bus thread reports no state. A poisoned slot is left to the stop to report. Blocks while
// a report is under way or the slot is held.
void quiet_gstreamer_publisher(app::StreamingState& state);

// Sets the stop flag, sets the pipeline to NULL, then joins the bus thread. Blocks.
std::expected<void, std::string>
stop_windows_gstreamer_publisher(WindowsGstreamerRtspPublisher& publisher);

// Publisher, bridge, ffmpeg, media server, in this order, each slot locked only for its own
// step; the first failure ends it. Blocks while threads are joined and programs end: call it
// from the blocking pool.
std::expected<void, std::string> stop_windows_streaming_processes(app::StreamingState& state);

}  // namespace velmora::rtsp
