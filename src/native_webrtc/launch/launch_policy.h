// How the native sender should capture on this host (the launch recommendation) and whether
// the native path may be offered at all (the boot policy), from the request and host facts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/records/launch_recommendation.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

inline constexpr int kCompatPolicyVersion = 5;

// Pure: reads the request's source_id, preferred_encoder and audio_enabled and the host facts'
// arch, os_info and gpu_info.
records::NativeWebRTCLaunchRecommendation compute_launch_recommendation(
    std::string_view app_version,
    const records::NativeWebRTCConfig& config,
    bool is_cached,
    const json::Value& host_facts,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

records::NativeWebRTCBootPolicy resolve_boot_policy(std::string_view app_version,
                                                    const json::Value& host_facts);

// The record as a JSON value (keys sorted; absent fields null).
json::Value serialize_launch_recommendation(const records::NativeWebRTCLaunchRecommendation& rec);

// UTC, "+00:00", with 0, 3, 6 or 9 fraction digits: the fewest that show the instant exactly.
std::string format_utc_rfc3339(std::chrono::system_clock::time_point at);

}  // namespace velmora::native_webrtc
