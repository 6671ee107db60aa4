// The cache file has one reader rule: an entry that pinned a fallback or an override would keep
// a degraded path after the host recovered, so such entries are never reused.
#include "native_webrtc/recommendation.h"

#include <fstream>
#include <sstream>

#include "base/os_error.h"
#include "native_webrtc/host_environment.h"
#include "native_webrtc/launch/launch_policy.h"
#include "native_webrtc/launch/probe_runner.h"
#include "native_webrtc/log.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {

namespace fs = std::filesystem;
using records::NativeWebRTCCompatibilityCache;
using records::NativeWebRTCLaunchRecommendation;

namespace {

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

bool is_reusable(const NativeWebRTCLaunchRecommendation& rec) {
  return rec.strategy_id != "windows_wgc_x264_safe" && !rec.source_kind.empty() &&
         rec.capture_backend && !contains(rec.strategy_id, "fallback") &&
         !rec.preferred_encoder_override && !rec.audio_enabled_override;
}

bool is_worth_saving(const NativeWebRTCLaunchRecommendation& rec) {
  return !contains(rec.strategy_id, "fallback") && !rec.preferred_encoder_override &&
         !rec.audio_enabled_override && !contains(rec.reason, "probe 未通过");
}

}  // namespace

std::expected<fs::path, std::string> launch_recommendation_cache_path(const LogDirFn& log_dir) {
  auto dir =
      log_dir ? log_dir() : std::expected<fs::path, std::string>(std::unexpected("no log folder"));
  if (!dir) {
    return std::unexpected("Failed to get log dir: " + dir.error());
  }
  if (auto ec = paths::make_private_dir(*dir)) {
    return std::unexpected("Failed to create log dir " + dir->string() + ": " +
                           base::os_error_text(ec));
  }
  return *dir / kLaunchRecommendationCacheFile;
}

std::optional<NativeWebRTCCompatibilityCache>
load_cached_launch_recommendation(const LogDirFn& log_dir) {
  auto path = launch_recommendation_cache_path(log_dir);
  if (!path) {
    return std::nullopt;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  auto cache = records::read_compatibility_cache(text.str());
  if (!cache || !is_reusable(cache->recommendation)) {
    return std::nullopt;
  }
  return *cache;
}

std::expected<void, std::string>
save_launch_recommendation_cache(const LogDirFn& log_dir,
                                 const NativeWebRTCCompatibilityCache& cache) {
  auto path = launch_recommendation_cache_path(log_dir);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::string text = records::write_compatibility_cache_pretty(cache);
  if (auto written = paths::write_private_file(*path, text); !written) {
    return std::unexpected("Failed to write " + path->string() + ": " + written.error());
  }
  return {};
}

std::expected<bool, std::string> clear_launch_recommendation_cache(const LogDirFn& log_dir) {
  auto path = launch_recommendation_cache_path(log_dir);
  if (!path) {
    return std::unexpected(path.error());
  }
  std::error_code ec;
  auto status = fs::symlink_status(*path, ec);
  if (ec || !fs::exists(status)) {
    return false;
  }
  if (!fs::remove(*path, ec) || ec) {
    return std::unexpected("Failed to remove " + path->string() + ": " + base::os_error_text(ec));
  }
  return true;
}

NativeWebRTCLaunchRecommendation
effective_launch_recommendation(const NativeWebRTCLaunchRecommendation& fresh,
                                const std::optional<NativeWebRTCCompatibilityCache>& cache) {
  if (cache && cache->signature == fresh.environment_signature) {
    NativeWebRTCLaunchRecommendation cached = cache->recommendation;
    cached.is_cached = true;
    return cached;
  }
  return fresh;
}

RecommendationDeps default_recommendation_deps() {
  return {.log_dir = [] { return paths::log_dir(); },
          .host_environment = [] { return collect_host_environment(); },
          .probe =
              [](const NativeWebRTCLaunchRecommendation& rec) {
                return run_compatibility_probe(rec);
              }};
}

std::expected<NativeWebRTCLaunchRecommendation, std::string>
resolve_native_webrtc_launch_recommendation(const RecommendationDeps& deps,
                                            const records::NativeWebRTCConfig& config) {
  auto log = native_log();
  const json::Value host = deps.host_environment();
  const NativeWebRTCLaunchRecommendation fresh =
      compute_launch_recommendation(paths::kAppVersion, config, false, host);
  auto cache = load_cached_launch_recommendation(deps.log_dir);
  if (cache && cache->signature == fresh.environment_signature) {
    auto cached = effective_launch_recommendation(fresh, cache);
    log->info("[Native WebRTC][Compatibility] using cached recommendation strategy={} backend={} "
              "capture_api={} encoder_override={} risk={} reason={}",
              cached.strategy_id, cached.capture_backend.value_or("default"),
              cached.capture_api.value_or("auto"),
              cached.preferred_encoder_override.value_or("none"), cached.risk_level, cached.reason);
    return cached;
  }
  auto probed = deps.probe(fresh);
  if (!probed) {
    return std::unexpected(probed.error());
  }
  probed->is_cached = false;
  log->info("[Native WebRTC][Compatibility] resolved recommendation strategy={} backend={} "
            "capture_api={} encoder_override={} risk={} cached={} reason={}",
            probed->strategy_id, probed->capture_backend.value_or("default"),
            probed->capture_api.value_or("auto"),
            probed->preferred_encoder_override.value_or("none"), probed->risk_level,
            probed->is_cached, probed->reason);
  if (is_worth_saving(*probed)) {
    if (auto saved = save_launch_recommendation_cache(
            deps.log_dir, {.signature = fresh.environment_signature, .recommendation = *probed});
        !saved) {
      return std::unexpected(saved.error());
    }
  }
  return *probed;
}

}  // namespace velmora::native_webrtc
