// JSON forms of the native WebRTC launch recommendation and its neighbours.
#include "records/records/launch_recommendation.h"

namespace velmora::records {

json::Result<NativeWebRTCCompatibilityCache> read_compatibility_cache(std::string_view text) {
  return json::from_text<NativeWebRTCCompatibilityCache>(text);
}

std::string write_compatibility_cache_pretty(const NativeWebRTCCompatibilityCache& cache) {
  return json::to_pretty(cache);
}

std::string write_launch_recommendation_pretty(const NativeWebRTCLaunchRecommendation& rec) {
  return json::to_pretty(rec);
}

std::string encode_launch_recommendation(const NativeWebRTCLaunchRecommendation& rec) {
  return json::to_compact(rec);
}

std::string encode_boot_policy(const NativeWebRTCBootPolicy& policy) {
  return json::to_compact(policy);
}

std::string encode_hardware_diagnostics_result(const HardwareDiagnosticsResult& result) {
  return json::to_compact(result);
}

json::Value launch_recommendation_to_value(const NativeWebRTCLaunchRecommendation& rec) {
  return json::to_value(rec);
}

std::string serialize_launch_recommendation_audio_override_compact(
    const std::optional<bool>& audio_enabled_override) {
  return json::to_compact(audio_enabled_override);
}

std::string
serialize_launch_recommendation_audio_override(const std::optional<bool>& audio_enabled_override) {
  return json::to_pretty(audio_enabled_override);
}

void serialize_negotiation_field(json::Writer& w, const NegotiationTimeline& negotiation) {
  w.key("negotiation");
  json::write_as(w, negotiation);
}

void serialize_recent_events_field(json::Writer& w, const std::vector<NativeWebRTCEvent>& events) {
  w.key("recent_events");
  json::write_as(w, events);
}

}  // namespace velmora::records
