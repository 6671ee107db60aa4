// Tries a launch recommendation out in a compatibility-probe child of our own executable and
// falls back to up to two other strategies when it fails.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/records/launch_recommendation.h"

namespace velmora::native_webrtc {

struct ProbeCandidate {
  std::string strategy_id;
  std::optional<std::string> capture_backend;
  std::optional<std::string> capture_api;
  std::optional<std::string> encoder;
};

std::vector<ProbeCandidate> probe_candidates(const records::NativeWebRTCLaunchRecommendation& rec);

struct ProbeRunnerOptions {
  // The program started in probe mode; the running executable when empty.
  std::filesystem::path executable;
  // A child that runs longer is killed and counts as failed.
  std::chrono::milliseconds child_timeout{std::chrono::seconds(60)};
};

// Blocks while the children run, one after the other. Fails only when no child can be run.
std::expected<records::NativeWebRTCLaunchRecommendation, std::string>
run_compatibility_probe(const records::NativeWebRTCLaunchRecommendation& rec,
                        const ProbeRunnerOptions& options = {});

}  // namespace velmora::native_webrtc
