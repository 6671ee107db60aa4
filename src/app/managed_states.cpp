// Starting values of the managed states.
#include "app/managed_states.h"

namespace velmora::app {

ReceiverStatus default_receiver_status() {
  return ReceiverStatus{};
}

std::set<std::string> receiver_feature_set(const std::vector<std::string>& names) {
  if (names.empty()) {
    return {"video_h264", "audio_aac", "display_info",      "touch",     "key_nav",
            "key_enter",  "text_set",  "text_ime_fallback", "text_state"};
  }
  return {names.begin(), names.end()};
}

const std::vector<std::string>& managed_state_names() {
  static const std::vector<std::string> names{
      "MediaServerState",    "TransferServerState", "StreamingState",         "NativeWebRTCState",
      "ScreenRecordState",   "FrameTickState",      "FeedbackLogUploadState", "WebdavUploadState",
      "WebdavDownloadState", "TranscodeState",      "VelmoraServiceState",    "CastState",
      "ReceiverState"};
  return names;
}

}  // namespace velmora::app
