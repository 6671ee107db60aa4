// Readers of the mirroring request records.
#include "records/records/mirroring.h"

namespace velmora::records {

json::Result<MirrorConfig> read_mirror_config_arg(std::string_view command,
                                                  const json::CommandPayload& payload) {
  return json::read_command_arg<MirrorConfig>(command, "config", payload);
}

json::Result<RtspSmokeTestRequest>
read_rtsp_smoke_test_request_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::read_command_arg<RtspSmokeTestRequest>(command, "request", payload);
}

json::Result<NativeWebRTCConfig>
read_native_webrtc_config_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::read_command_arg<NativeWebRTCConfig>(command, "config", payload);
}

json::Result<DirectNegotiationConfig>
read_direct_negotiation_config_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::read_command_arg<DirectNegotiationConfig>(command, "config", payload);
}

json::Result<MirrorConfig> deserialize_mirror_config(const json::Value& value) {
  return json::from_value<MirrorConfig>(value);
}

json::Result<RtspSmokeTestRequest> deserialize_rtsp_smoke_test_request(const json::Value& value) {
  return json::from_value<RtspSmokeTestRequest>(value);
}

json::Result<NativeWebRTCConfig> deserialize_native_webrtc_config(const json::Value& value) {
  return json::from_value<NativeWebRTCConfig>(value);
}

json::Result<DirectNegotiationConfig>
deserialize_direct_negotiation_config(const json::Value& value) {
  return json::from_value<DirectNegotiationConfig>(value);
}

json::Result<MirrorConfig> visit_mirror_config(const json::Value& object) {
  return visit_record<MirrorConfig>(object);
}

json::Result<RtspSmokeTestRequest> visit_rtsp_smoke_test_request(const json::Value& object) {
  return visit_record<RtspSmokeTestRequest>(object);
}

json::Result<NativeWebRTCConfig> visit_native_webrtc_config(const json::Value& object) {
  return visit_record<NativeWebRTCConfig>(object);
}

json::Result<DirectNegotiationConfig> visit_direct_negotiation_config(const json::Value& object) {
  return visit_record<DirectNegotiationConfig>(object);
}

json::Result<json::Value> serialize_native_webrtc_config(const NativeWebRTCConfig& config) {
  return json::to_value(config);
}

}  // namespace velmora::records
