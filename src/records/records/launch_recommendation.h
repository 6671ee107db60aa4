// The native WebRTC sender's launch recommendation with its on-disk cache, the boot policy and
// the hardware-diagnostics answer, plus the two debug-snapshot fields written from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/json/writer.h"
#include "records/records/json_record.h"

namespace velmora::records {

struct NativeWebRTCLaunchRecommendation {
  std::string strategy_id;
  std::string source_kind;  // empty when the cache does not name one
  std::optional<std::string> capture_backend;
  std::optional<std::string> capture_api;
  std::optional<std::string> preferred_encoder_override;
  std::optional<bool> audio_enabled_override;
  std::string reason;
  std::string risk_level;
  bool is_cached = false;
  std::string detected_at;
  std::string environment_signature;
};

// The file "native_webrtc_launch_recommendation.json" in the log folder.
struct NativeWebRTCCompatibilityCache {
  std::string signature;
  NativeWebRTCLaunchRecommendation recommendation;
};

struct NativeWebRTCBootPolicy {
  bool native_allowed = false;
  std::string preferred_protocol;
  std::string strategy_id;
  std::string risk_level;
  std::string reason;
};

struct HardwareDiagnosticsResult {
  std::string generated_at;
  std::string report_text;
  json::Value report;  // the structured report, written with its keys sorted
};

struct NegotiationTimeline {
  std::uint32_t negotiation_needed_count = 0;
  std::optional<std::string> negotiation_needed_at;
  std::optional<std::string> offer_created_at;
  std::optional<std::string> local_description_set_at;
  std::optional<std::string> answer_received_at;
  std::optional<std::string> remote_description_set_at;
  std::uint32_t local_candidates_emitted = 0;
  std::uint32_t remote_candidates_received = 0;
  std::optional<std::string> last_local_candidate_type;
  std::optional<std::string> last_remote_candidate_type;
};

struct NativeWebRTCEvent {
  std::string at;
  std::string stage;
  std::string message;
  json::Value data;
};

}  // namespace velmora::records

VELMORA_RECORDS_JSON(NativeWebRTCLaunchRecommendation,
                     field("strategy_id", &R::strategy_id),
                     field("source_kind", &R::source_kind).or_default(),
                     field("capture_backend", &R::capture_backend),
                     field("capture_api", &R::capture_api),
                     field("preferred_encoder_override", &R::preferred_encoder_override),
                     field("audio_enabled_override", &R::audio_enabled_override),
                     field("reason", &R::reason),
                     field("risk_level", &R::risk_level),
                     field("is_cached", &R::is_cached),
                     field("detected_at", &R::detected_at),
                     field("environment_signature", &R::environment_signature));
VELMORA_RECORDS_JSON(NativeWebRTCCompatibilityCache,
                     field("signature", &R::signature),
                     field("recommendation", &R::recommendation));
VELMORA_RECORDS_JSON(NativeWebRTCBootPolicy,
                     field("native_allowed", &R::native_allowed),
                     field("preferred_protocol", &R::preferred_protocol),
                     field("strategy_id", &R::strategy_id),
                     field("risk_level", &R::risk_level),
                     field("reason", &R::reason));
VELMORA_RECORDS_JSON(HardwareDiagnosticsResult,
                     field("generated_at", &R::generated_at),
                     field("report_text", &R::report_text),
                     field("report", &R::report));
VELMORA_RECORDS_JSON(NegotiationTimeline,
                     field("negotiation_needed_count", &R::negotiation_needed_count),
                     field("negotiation_needed_at", &R::negotiation_needed_at),
                     field("offer_created_at", &R::offer_created_at),
                     field("local_description_set_at", &R::local_description_set_at),
                     field("answer_received_at", &R::answer_received_at),
                     field("remote_description_set_at", &R::remote_description_set_at),
                     field("local_candidates_emitted", &R::local_candidates_emitted),
                     field("remote_candidates_received", &R::remote_candidates_received),
                     field("last_local_candidate_type", &R::last_local_candidate_type),
                     field("last_remote_candidate_type", &R::last_remote_candidate_type));
VELMORA_RECORDS_JSON(NativeWebRTCEvent,
                     field("at", &R::at),
                     field("stage", &R::stage),
                     field("message", &R::message),
                     field("data", &R::data));

namespace velmora::records {

// The whole cache file; only whitespace may follow the value.
json::Result<NativeWebRTCCompatibilityCache> read_compatibility_cache(std::string_view text);

// The "recommendation" value inside the cache.
template <class Src>
json::Result<NativeWebRTCLaunchRecommendation> read_launch_recommendation(Src& src) {
  return json::read_as<NativeWebRTCLaunchRecommendation>(src);
}

// Pretty cache file text: "signature", then "recommendation".
std::string write_compatibility_cache_pretty(const NativeWebRTCCompatibilityCache& cache);
// Pretty recommendation alone, as it appears under "recommendation".
std::string write_launch_recommendation_pretty(const NativeWebRTCLaunchRecommendation& rec);

std::string encode_launch_recommendation(const NativeWebRTCLaunchRecommendation& rec);
std::string encode_boot_policy(const NativeWebRTCBootPolicy& policy);
std::string encode_hardware_diagnostics_result(const HardwareDiagnosticsResult& result);

// As a generic value for the diagnostics report (keys sorted, absent values null).
json::Value launch_recommendation_to_value(const NativeWebRTCLaunchRecommendation& rec);

// The "audio_enabled_override" value alone in each layout: true, false or null.
std::string serialize_launch_recommendation_audio_override_compact(
    const std::optional<bool>& audio_enabled_override);
std::string
serialize_launch_recommendation_audio_override(const std::optional<bool>& audio_enabled_override);

// Debug-snapshot fields: the key and its value, into the snapshot's open pretty object.
void serialize_negotiation_field(json::Writer& w, const NegotiationTimeline& negotiation);
void serialize_recent_events_field(json::Writer& w, const std::vector<NativeWebRTCEvent>& events);

}  // namespace velmora::records
