// Starting values of the managed states.
#include "app/managed_states.h"

namespace velmora::app {

ReceiverStatus default_receiver_status() {
  return ReceiverStatus{};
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
