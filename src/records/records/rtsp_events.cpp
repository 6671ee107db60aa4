// Event payload writers of the RTSP sender's progress records.
#include "records/records/rtsp_events.h"

namespace velmora::records {

std::string encode_rtsp_sender_state(const RtspSenderState& state) {
  return json::to_compact(state);
}

std::string encode_rtsp_runtime_stats(const RtspRuntimeStats& stats) {
  return json::to_compact(stats);
}

std::string encode_rtsp_startup_stage(const RtspStartupStage& stage) {
  return json::to_compact(stage);
}

}  // namespace velmora::records
