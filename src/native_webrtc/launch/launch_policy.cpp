// The decision table of the launch recommendation; AMD adapters play no part here.
#include "native_webrtc/launch/launch_policy.h"

#include <ctime>

#include "gst_runtime/json_text.h"
#include "native_webrtc/launch/host_facts.h"

namespace velmora::native_webrtc {

namespace {

json::Value copied(const json::Value& facts, const char* key) {
  if (facts.is_object()) {
    if (auto it = facts.find(key); it != facts.end()) {
      return *it;
    }
  }
  return nullptr;
}

template <class T>
json::Value opt(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

std::string format_utc_rfc3339(std::chrono::system_clock::time_point at) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    std::string f = digits;
    if (f.substr(3) == "000000") {
      f = f.substr(0, 3);
    } else if (f.substr(6) == "000") {
      f = f.substr(0, 6);
    }
    out += "." + f;
  }
  return out + "+00:00";
}

records::NativeWebRTCLaunchRecommendation
compute_launch_recommendation(std::string_view app_version,
                              const records::NativeWebRTCConfig& config,
                              bool is_cached,
                              const json::Value& host_facts,
                              std::chrono::system_clock::time_point now) {
  const bool window = config.source_id && config.source_id->size() >= 7 &&
                      config.source_id->compare(0, 7, "window-") == 0;
  const std::string source_kind = window ? "window" : "display";
  json::Value signature = {{"app_version", std::string(app_version)},
                           {"arch", copied(host_facts, "arch")},
                           {"audio_enabled", config.audio_enabled},
                           {"compat_policy_version", kCompatPolicyVersion},
                           {"gpu_info", copied(host_facts, "gpu_info")},
                           {"os_info", copied(host_facts, "os_info")},
                           {"source_kind", source_kind}};

  records::NativeWebRTCLaunchRecommendation rec;
  rec.source_kind = source_kind;
  rec.is_cached = is_cached;
  rec.detected_at = format_utc_rfc3339(now);
  rec.environment_signature = gst::compact_json(signature);
  if (window) {
    rec.strategy_id = "windows_wgc_compatible";
    rec.capture_backend = "d3d11";
    rec.capture_api = "wgc";
    rec.risk_level = "medium";
    rec.reason = "窗口采集优先使用 WGC 路径，降低 d3d11 window-handle 不稳定风险";
    return rec;
  }
  auto gdi = [&rec](std::string reason) {
    rec.strategy_id = "windows_gdi_compatible";
    rec.capture_backend = "gdi";
    rec.preferred_encoder_override = "x264enc";
    rec.audio_enabled_override = false;
    rec.risk_level = "high";
    rec.reason = std::move(reason);
  };
  if (config.preferred_encoder == "x264enc") {
    gdi("用户已选择软件编码，Windows Native WebRTC 同时切换到 GDI 抓屏和 x264 软件编码，完整绕开 "
        "D3D11/MF native 链路");
    return rec;
  }
  const bool intel = detect_intel_gpu(host_facts);
  if (intel || detect_virtual_display_driver(host_facts)) {
    gdi(intel ? "检测到 Intel 图形环境，优先切换到 GDI 抓屏和 x264 "
                "软件编码，并关闭系统音频回采，避免已知 D3D11/MF 崩溃链路"
              : "检测到虚拟显示驱动环境，优先切换到 GDI 抓屏和 x264 "
                "软件编码，并关闭系统音频回采，避免 D3D11 兼容性问题");
    return rec;
  }
  rec.strategy_id = "windows_d3d11_default";
  rec.capture_backend = "d3d11";
  rec.risk_level = "low";
  rec.reason = "当前机器未命中高风险图形环境，优先使用默认高性能采集路径";
  return rec;
}

records::NativeWebRTCBootPolicy resolve_boot_policy(std::string_view app_version,
                                                    const json::Value& host_facts) {
  records::NativeWebRTCConfig config;
  config.device_id = "boot_policy";
  config.source_id = "monitor-0";
  config.monitor_index = 0;
  config.width = 1920;
  config.height = 1080;
  config.framerate = 25;
  config.bitrate_kbps = 15000;
  config.audio_enabled = true;
  config.fit_mode = "contain";
  config.mode = "movie";
  config.preferred_encoder = "auto";
  config.content_hint = "detail";
  auto rec = compute_launch_recommendation(app_version, config, false, host_facts);
  records::NativeWebRTCBootPolicy policy;
  const bool gdi = rec.strategy_id == "windows_gdi_compatible";
  policy.native_allowed = !gdi;
  policy.preferred_protocol = gdi ? "webview_webrtc" : "native_webrtc";
  policy.strategy_id = rec.strategy_id;
  policy.risk_level = rec.risk_level;
  policy.reason = rec.reason;
  return policy;
}

json::Value serialize_launch_recommendation(const records::NativeWebRTCLaunchRecommendation& rec) {
  return {{"strategy_id", rec.strategy_id},
          {"source_kind", rec.source_kind},
          {"capture_backend", opt(rec.capture_backend)},
          {"capture_api", opt(rec.capture_api)},
          {"preferred_encoder_override", opt(rec.preferred_encoder_override)},
          {"audio_enabled_override", opt(rec.audio_enabled_override)},
          {"reason", rec.reason},
          {"risk_level", rec.risk_level},
          {"is_cached", rec.is_cached},
          {"detected_at", rec.detected_at},
          {"environment_signature", rec.environment_signature}};
}

}  // namespace velmora::native_webrtc
