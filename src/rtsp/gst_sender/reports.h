// How the sender reports: log lines, sender states, runtime statistics and start-up stages go
// to the streaming state's histories and to the web user interface.
#pragma once

#include <string>

#include "records/records/rtsp_events.h"

namespace velmora::app {
struct App;
}  // namespace velmora::app

namespace velmora::rtsp {

void emit_ffmpeg_log(app::App& app, std::string line);
void emit_rtsp_sender_state(app::App& app, records::RtspSenderState state);
void emit_rtsp_runtime_stats(app::App& app, records::RtspRuntimeStats stats);
void emit_rtsp_startup_stage(app::App& app, records::RtspStartupStage stage);

}  // namespace velmora::rtsp
