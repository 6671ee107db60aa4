// Every source of the diagnostics falls back to a value of its own: the dialog always gets a
// report, whatever the host lacks.
#include "native_webrtc/host_environment.h"

#include <unistd.h>

#include "devices/network_adapters.h"
#include "devices/network_path.h"
#include "diagnostics/debug_settings.h"
#include "gst_runtime/env.h"
#include "gst_runtime/runtime_env.h"
#include "native_webrtc/launch/host_facts.h"
#include "native_webrtc/launch/launch_policy.h"
#include "native_webrtc/log.h"
#include "native_webrtc/recommendation.h"
#include "platform/host_query/host_query.h"
#include "records/app_paths.h"
#include "records/records/network_adapter.h"

namespace velmora::native_webrtc {

namespace fs = std::filesystem;

namespace {

std::string text_or(const json::Value& value, const char* fallback) {
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::string bool_text(const json::Value& value) {
  return value.is_boolean() && value.get<bool>() ? "true" : "false";
}

std::string count_text(const json::Value& value) {
  if (value.is_number_unsigned()) {
    return std::to_string(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return std::to_string(value.get<std::int64_t>());
  }
  return "0";
}

std::string audio_override_text(const json::Value& value) {
  if (!value.is_boolean()) {
    return "none";
  }
  return value.get<bool>() ? "on" : "off";
}

std::string gpu_names_text(const json::Value& fingerprint) {
  auto names = collect_gpu_names(gpu_entries(fingerprint));
  if (names.empty()) {
    return "未知显卡";
  }
  std::string joined;
  for (const auto& name : names) {
    joined += (joined.empty() ? "" : " / ") + name;
  }
  return joined;
}

records::NativeWebRTCConfig diagnostics_probe_config() {
  records::NativeWebRTCConfig config;
  config.device_id = "feedback_hardware_diagnostics";
  config.source_id = "monitor-0";
  config.source_width = 1920;
  config.source_height = 1080;
  config.width = 1920;
  config.height = 1080;
  config.framerate = 25;
  config.bitrate_kbps = 2500;
  config.audio_enabled = false;
  config.monitor_index = 0;
  config.fit_mode = "contain";
  config.mode = "office";
  config.content_hint = "text";
  return config;
}

json::Value gstreamer_section(const json::Value& located) {
  const json::Value& runtime = json::member_or_null(located, "runtime");
  const json::Value& features = json::member_or_null(located, "features");
  const json::Value& detection = json::member_or_null(located, "detection");
  return {{"detection", detection.is_null() ? json::Value("filesystem") : detection},
          {"features", features.is_null() ? json::Value::object() : features},
          {"runtime", runtime}};
}

void write_report_files(const LogDirFn& log_dir,
                        const json::Value& report,
                        const std::string& text) {
  auto dir = log_dir ? log_dir() : std::expected<fs::path, std::string>(std::unexpected(""));
  if (!dir || paths::make_private_dir(*dir)) {
    return;
  }
  if (paths::write_private_file(*dir / "feedback_hardware_diagnostics_latest.json",
                                json::write_pretty(report))) {
    (void)paths::write_private_file(*dir / "feedback_hardware_diagnostics_latest.txt", text);
  }
}

struct LocalFacts {
  std::string generated_at;
  json::Value host;
  json::Value fingerprint;
  json::Value inventory;
  records::RuntimeDebugConfig debug;
  json::Value located;
};

struct NetworkFacts {
  std::expected<std::vector<records::NetworkAdapterInfo>, std::string> adapters;
  std::expected<std::string, std::string> local_ip;
  std::expected<std::string, std::string> mac;
};

LocalFacts collect_local_facts(const diagnostics::Context& ctx) {
  LocalFacts facts;
  facts.generated_at = format_utc_rfc3339(ctx.now ? ctx.now() : std::chrono::system_clock::now());
  facts.host = collect_host_environment();
  facts.fingerprint = collect_host_fingerprint();
  facts.inventory = collect_monitor_inventory();
  facts.debug = diagnostics::load_runtime_debug_config(ctx);
  facts.located = gst::locate_gstreamer_runtime([&ctx]() -> std::expected<fs::path, std::string> {
    if (!ctx.resource_dir) {
      return std::unexpected(std::string("no resource folder"));
    }
    return ctx.resource_dir();
  });
  return facts;
}

records::HardwareDiagnosticsResult
finish_diagnostics(const diagnostics::Context& ctx, LocalFacts local, NetworkFacts network) {
  const records::NativeWebRTCConfig config = diagnostics_probe_config();
  const auto fresh = compute_launch_recommendation(ctx.version, config, false, local.host);
  const LogDirFn log_dir = ctx.log_dir;
  const auto effective =
      effective_launch_recommendation(fresh, load_cached_launch_recommendation(log_dir));

  json::Value report = {
      {"app_version", ctx.version},
      {"generated_at", local.generated_at},
      {"gstreamer", gstreamer_section(local.located)},
      {"host_fingerprint", local.fingerprint},
      {"monitor_inventory", local.inventory},
      {"native_webrtc",
       {{"effective_recommendation", records::launch_recommendation_to_value(effective)},
        {"fresh_recommendation", records::launch_recommendation_to_value(fresh)},
        {"probe_config", json::to_value(config)}}},
      {"network",
       {{"adapters", network.adapters ? records::network_adapters_to_value(*network.adapters)
                                      : json::Value::array()},
        {"fallback_mac", network.mac ? *network.mac : std::string("未知")},
        {"local_ip", network.local_ip ? *network.local_ip : std::string("未知")}}},
      {"process_id", ctx.pid != 0 ? ctx.pid : static_cast<std::uint32_t>(::getpid())},
      {"risk_flags",
       {{"has_intel_gpu", detect_intel_gpu(local.host)},
        {"has_virtual_display_driver", detect_virtual_display_driver(local.host)}}},
      {"runtime_debug",
       {{"enabled", local.debug.enabled},
        {"native_webrtc_sender_verbose_logs", local.debug.native_webrtc_sender_verbose_logs}}}};
  std::string text = build_hardware_report(report);
  write_report_files(log_dir, report, text);
  auto log = native_log();
  if (log->should_log(spdlog::level::info)) {
    std::string joined;
    for (char c : text) {
      joined += c == '\n' ? std::string(" | ") : std::string(1, c);
    }
    log->info("[Feedback Hardware Diagnostics] {}", joined);
  }
  return {.generated_at = local.generated_at,
          .report_text = std::move(text),
          .report = std::move(report)};
}

}  // namespace

json::Value collect_host_environment() {
  auto& host = host_query::host();
  json::Value os_info = parse_json_or_text(host.os_info_text());
  json::Value gpu_info = parse_json_or_text(host.gpu_info_text());
  return {{"arch", "x86_64"},
          {"computername", gst::env_text("COMPUTERNAME").value_or("unknown")},
          {"gpu_info", gpu_info},
          {"os_info", os_info}};
}

std::string build_hardware_report(const json::Value& report) {
  const json::Value& debug = json::member_or_null(report, "runtime_debug");
  const json::Value& effective = json::member_or_null(json::member_or_null(report, "native_webrtc"),
                                                      "effective_recommendation");
  const json::Value& risk = json::member_or_null(report, "risk_flags");
  const json::Value& gstreamer = json::member_or_null(report, "gstreamer");
  const json::Value& features = json::member_or_null(gstreamer, "features");

  std::string line11 =
      "GStreamer: bundled_mode=" +
      text_or(json::member_or_null(json::member_or_null(gstreamer, "runtime"), "mode"), "unknown");
  for (const char* name : {"gdiscreencapsrc", "d3d11screencapturesrc", "webrtcbin", "x264enc",
                           "mfh264enc", "qsvh264enc", "amfh264enc", "nvh264enc", "wasapisrc"}) {
    line11 += std::string(" ") + name + "=" + bool_text(json::member_or_null(features, name));
  }
  const std::string lines[] = {
      "[Velmora投屏][硬件检测]",
      "生成时间: " + text_or(json::member_or_null(report, "generated_at"), "-"),
      "应用版本: " + text_or(json::member_or_null(report, "app_version"), "-"),
      "运行时调试: enabled=" + bool_text(json::member_or_null(debug, "enabled")) +
          " sender_verbose=" +
          bool_text(json::member_or_null(debug, "native_webrtc_sender_verbose_logs")),
      "本机IP: " +
          text_or(json::member_or_null(json::member_or_null(report, "network"), "local_ip"),
                  "未知"),
      "显卡: " + gpu_names_text(json::member_or_null(report, "host_fingerprint")),
      "显示器数量: " + count_text(json::member_or_null(
                           json::member_or_null(report, "monitor_inventory"), "count")),
      "兼容策略: strategy=" + text_or(json::member_or_null(effective, "strategy_id"), "default") +
          " backend=" + text_or(json::member_or_null(effective, "capture_backend"), "default") +
          " capture_api=" + text_or(json::member_or_null(effective, "capture_api"), "auto") +
          " encoder_override=" +
          text_or(json::member_or_null(effective, "preferred_encoder_override"), "none") +
          " audio_override=" +
          audio_override_text(json::member_or_null(effective, "audio_enabled_override")) +
          " risk=" + text_or(json::member_or_null(effective, "risk_level"), "unknown") +
          " cached=" + bool_text(json::member_or_null(effective, "is_cached")),
      "兼容原因: " + text_or(json::member_or_null(effective, "reason"), "-"),
      "风险画像: intel_gpu=" + bool_text(json::member_or_null(risk, "has_intel_gpu")) +
          " virtual_display_driver=" +
          bool_text(json::member_or_null(risk, "has_virtual_display_driver")),
      line11,
  };
  std::string text;
  for (const auto& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

boost::asio::awaitable<records::HardwareDiagnosticsResult>
collect_feedback_hardware_diagnostics(HardwareDiagnosticsDeps deps) {
  // GCC 12 mishandles braced temporaries inside coroutines: the report is built in plain
  // functions around the three awaited lookups.
  LocalFacts local = collect_local_facts(deps.context);
  NetworkFacts network;
  network.adapters = co_await devices::get_network_adapters(*deps.blocking, *deps.network);
  devices::NetworkPathSettings settings;
  settings.route_probe = deps.route_probe;
  network.local_ip = co_await devices::get_local_ip_for_target(std::nullopt, settings,
                                                               *deps.blocking, *deps.network);
  network.mac = devices::get_local_mac_address();
  co_return finish_diagnostics(deps.context, std::move(local), std::move(network));
}

}  // namespace velmora::native_webrtc
