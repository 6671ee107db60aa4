#include "rtsp/gst_sender/reports.h"

#include "ipc/ipc.h"
#include "logging/logging.h"

namespace velmora::rtsp {

void emit_ffmpeg_log(app::App& /*app*/, std::string line) {
  logging::get("velmoracast_desktop::publisher::legacy_rtsp")->info("{}", line);
  ipc::emit("ffmpeg-log", json::Value(std::move(line)));
}

void emit_rtsp_sender_state(app::App& /*app*/, records::RtspSenderState /*state*/) {
}

void emit_rtsp_runtime_stats(app::App& /*app*/, records::RtspRuntimeStats /*stats*/) {
}

void emit_rtsp_startup_stage(app::App& /*app*/, records::RtspStartupStage /*stage*/) {
}

}  // namespace velmora::rtsp
