// The launch recommendation that worked on this host, kept in
// "native_webrtc_launch_recommendation.json" in the log folder with the environment signature it
// was made for, and the resolution that reuses it or probes anew.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/json/value.h"
#include "records/records/launch_recommendation.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

using LogDirFn = std::function<std::expected<std::filesystem::path, std::string>()>;

inline constexpr const char* kLaunchRecommendationCacheFile =
    "native_webrtc_launch_recommendation.json";

// Creates the log folder. "Failed to get log dir: <e>" or "Failed to create log dir <d>: <e>".
std::expected<std::filesystem::path, std::string>
launch_recommendation_cache_path(const LogDirFn& log_dir);

// Nothing for every problem, and for entries not worth reusing: "windows_wgc_x264_safe" or a
// fallback strategy, no source kind, no capture backend, or an encoder or audio override.
std::optional<records::NativeWebRTCCompatibilityCache>
load_cached_launch_recommendation(const LogDirFn& log_dir);

std::expected<void, std::string>
save_launch_recommendation_cache(const LogDirFn& log_dir,
                                 const records::NativeWebRTCCompatibilityCache& cache);

// True when a file was there and is gone, false when there was none.
std::expected<bool, std::string> clear_launch_recommendation_cache(const LogDirFn& log_dir);

// The cached recommendation marked cached when its signature is `fresh`'s, else `fresh`.
records::NativeWebRTCLaunchRecommendation effective_launch_recommendation(
    const records::NativeWebRTCLaunchRecommendation& fresh,
    const std::optional<records::NativeWebRTCCompatibilityCache>& cache);

struct RecommendationDeps {
  LogDirFn log_dir;
  std::function<json::Value()> host_environment;
  // Tries the recommendation in probe children; fails only when none can be run.
  std::function<std::expected<records::NativeWebRTCLaunchRecommendation, std::string>(
      const records::NativeWebRTCLaunchRecommendation&)>
      probe;
};

RecommendationDeps default_recommendation_deps();

// Blocks while the host is queried and the probe children run.
std::expected<records::NativeWebRTCLaunchRecommendation, std::string>
resolve_native_webrtc_launch_recommendation(const RecommendationDeps& deps,
                                            const records::NativeWebRTCConfig& config);

}  // namespace velmora::native_webrtc
