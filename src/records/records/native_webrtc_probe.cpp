// JSON form of the compatibility probe's result.
#include "records/records/native_webrtc_probe.h"

namespace velmora::records {

json::Result<NativeWebRTCProbeResult> read_probe_result(std::string_view text) {
  return json::from_text<NativeWebRTCProbeResult>(text);
}

std::string write_probe_result_pretty(const NativeWebRTCProbeResult& result) {
  return json::to_pretty(result);
}

}  // namespace velmora::records
