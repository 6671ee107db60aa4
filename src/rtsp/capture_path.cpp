// Capture plans and host graphics facts for the GStreamer RTSP sender. A window is tried by its
// handle first, then as a crop of the monitor showing it, then as that whole monitor; a crop
// that would cut less than 8 % of a monitor is not worth the extra element.
#include "rtsp/capture_path.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "native_webrtc/launch/host_facts.h"
#include "platform/host_query/host_query.h"

namespace velmora::rtsp {

namespace {

constexpr std::string_view kWindowPrefix = "window-";
constexpr std::string_view kGdiSuffix = "（高风险机器改走 GDI 兼容抓屏）";

bool is_window_source(const records::MirrorConfig& config) {
  return config.source_id && config.source_id->size() >= kWindowPrefix.size() &&
         config.source_id->starts_with(kWindowPrefix);
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

const MonitorEntry* pick_target(const records::MirrorConfig& config,
                                const std::vector<MonitorEntry>& monitors) {
  if (monitors.empty()) {
    return nullptr;
  }
  if (config.monitor_handle) {
    for (const auto& m : monitors) {
      if (m.handle == config.monitor_handle) {
        return &m;
      }
    }
  }
  if (config.monitor_index) {
    for (const auto& m : monitors) {
      if (m.index == *config.monitor_index) {
        return &m;
      }
    }
  }
  if (config.crop_x && config.crop_y && config.crop_w && config.crop_h) {
    const std::int64_t cx = *config.crop_x;
    const std::int64_t cy = *config.crop_y;
    const std::int64_t cw = *config.crop_w;
    const std::int64_t ch = *config.crop_h;
    const MonitorEntry* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& m : monitors) {
      const std::int64_t w = overlap(cx, cx + cw, m.x, std::int64_t{m.x} + m.width);
      const std::int64_t h = overlap(cy, cy + ch, m.y, std::int64_t{m.y} + m.height);
      const std::int64_t area = w * h;
      // Equal areas: the later monitor wins.
      if (area > 0 && area >= best_area) {
        best = &m;
        best_area = area;
      }
    }
    return best != nullptr ? best : &monitors.front();
  }
  return &monitors.front();
}

std::string monitor_source(std::uint32_t index, std::optional<std::uint64_t> handle, bool use_gdi) {
  if (use_gdi) {
    return "gdiscreencapsrc monitor=" + std::to_string(index) + " do-timestamp=true cursor=true";
  }
  if (handle) {
    return "d3d11screencapturesrc monitor-handle=" + std::to_string(*handle) +
           " capture-api=wgc do-timestamp=true show-cursor=true";
  }
  return "d3d11screencapturesrc monitor-index=" + std::to_string(index) +
         " capture-api=wgc do-timestamp=true show-cursor=true";
}

std::string window_source(std::uint64_t handle) {
  return "d3d11screencapturesrc window-handle=" + std::to_string(handle) +
         " capture-api=wgc do-timestamp=true show-cursor=true";
}

CapturePlan monitor_plan(std::string name,
                         std::string note,
                         std::string source,
                         std::optional<std::string> crop,
                         std::uint32_t index,
                         bool use_gdi) {
  return CapturePlan{.name = std::move(name),
                     .note = std::move(note),
                     .source = std::move(source),
                     .crop = std::move(crop),
                     .monitor = index,
                     .use_gdi = use_gdi};
}

// Window plans never use GDI.
CapturePlan
window_plan(std::string note, std::uint64_t handle, std::optional<std::uint32_t> monitor) {
  return CapturePlan{.name = "window_handle",
                     .note = std::move(note),
                     .source = window_source(handle),
                     .crop = std::nullopt,
                     .monitor = monitor,
                     .use_gdi = false};
}

std::vector<CapturePlan> monitor_source_plans(const records::MirrorConfig& config,
                                              const MonitorEntry* target,
                                              bool use_gdi) {
  const std::uint32_t index = target != nullptr ? target->index : config.monitor_index.value_or(0);
  const auto handle = target != nullptr ? target->handle : config.monitor_handle;
  const std::string source = monitor_source(index, handle, use_gdi);
  const std::string suffix = use_gdi ? std::string(kGdiSuffix) : std::string();
  if (target != nullptr) {
    if (auto crop = monitor_crop_filter(*target, config)) {
      return {monitor_plan("monitor_crop",
                           "显示器 " + std::to_string(index) + " 采集并应用裁剪区域" + suffix,
                           source, std::move(crop), index, use_gdi)};
    }
  }
  return {monitor_plan("monitor_full", "显示器 " + std::to_string(index) + " 整屏采集" + suffix,
                       source, std::nullopt, index, use_gdi)};
}

void drop_duplicates(std::vector<CapturePlan>& plans) {
  std::vector<CapturePlan> kept;
  for (auto& plan : plans) {
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const CapturePlan& earlier) {
      return earlier.source == plan.source && earlier.crop == plan.crop;
    });
    if (!seen) {
      kept.push_back(std::move(plan));
    }
  }
  plans = std::move(kept);
}

std::string env_or_unknown(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !base::is_valid_utf8(raw)) {
    return "unknown";
  }
  return raw;
}

}  // namespace

std::vector<MonitorEntry> list_monitor_entries() {
  std::vector<MonitorEntry> entries;
  auto monitors = host_query::host().list_monitors();
  if (!monitors) {
    return entries;
  }
  std::uint32_t index = 0;
  for (const auto& m : *monitors) {
    if (m.x && m.y && m.width && m.height) {
      entries.push_back(MonitorEntry{.index = index,
                                     .handle = m.handle & 0xffffffffu,
                                     .x = *m.x,
                                     .y = *m.y,
                                     .width = *m.width,
                                     .height = *m.height});
    }
    ++index;
  }
  return entries;
}

std::vector<CapturePlan> choose_window_capture_path(const records::MirrorConfig& config,
                                                    bool videocrop_available,
                                                    bool use_gdi) {
  return choose_window_capture_path(config, list_monitor_entries(), videocrop_available, use_gdi);
}

std::vector<CapturePlan> choose_window_capture_path(const records::MirrorConfig& config,
                                                    const std::vector<MonitorEntry>& monitors,
                                                    bool videocrop_available,
                                                    bool use_gdi) {
  const MonitorEntry* target = pick_target(config, monitors);
  const auto handle = is_window_source(config) ? parse_window_handle(*config.source_id)
                                               : std::optional<std::uint64_t>{};
  std::vector<CapturePlan> plans;
  if (!is_window_source(config) || (target == nullptr && !handle)) {
    plans = monitor_source_plans(config, target, use_gdi);
  } else if (target == nullptr) {
    plans.push_back(window_plan("窗口源优先尝试 d3d11 window-handle + WGC", *handle, std::nullopt));
  } else {
    const std::uint32_t index = target->index;
    // The window's monitor plans name the target's handle, never the request's.
    const std::string source = monitor_source(index, target->handle, use_gdi);
    if (handle) {
      plans.push_back(window_plan("窗口源优先尝试 d3d11 window-handle + WGC；失败后再退回裁剪/整屏",
                                  *handle, index));
    }
    if (videocrop_available) {
      if (auto crop = monitor_crop_filter(*target, config)) {
        const std::string reason =
            use_gdi ? "高风险机器改走 GDI 兼容抓屏" : "绕过 d3d11 window-handle 不稳定路径";
        plans.push_back(monitor_plan("monitor_crop",
                                     "窗口源优先回退为显示器 " + std::to_string(index) +
                                         " + 裁剪区域采集，" + reason,
                                     source, std::move(crop), index, use_gdi));
      }
    }
    plans.push_back(monitor_plan("monitor_full",
                                 "窗口源最终回退为显示器 " + std::to_string(index) + " 整屏采集" +
                                     (use_gdi ? std::string(kGdiSuffix) : std::string()),
                                 source, std::nullopt, index, use_gdi));
  }
  drop_duplicates(plans);
  return plans;
}

std::optional<std::string> monitor_crop_filter(const MonitorEntry& target,
                                               const records::MirrorConfig& config) {
  if (!config.crop_x || !config.crop_y || !config.crop_w || !config.crop_h) {
    return std::nullopt;
  }
  const std::int64_t cx = *config.crop_x;
  const std::int64_t cy = *config.crop_y;
  const std::int64_t cw = *config.crop_w;
  const std::int64_t ch = *config.crop_h;
  const std::int64_t mx = target.x;
  const std::int64_t my = target.y;
  const std::int64_t mw = target.width;
  const std::int64_t mh = target.height;
  if (overlap(cx, cx + cw, mx, mx + mw) <= 0 || overlap(cy, cy + ch, my, my + mh) <= 0) {
    return std::nullopt;
  }
  const std::int64_t left = std::max(cx, mx) - mx;
  const std::int64_t top = std::max(cy, my) - my;
  const std::int64_t right = std::max<std::int64_t>(0, mw - (std::min(cx + cw, mx + mw) - mx));
  const std::int64_t bottom = std::max<std::int64_t>(0, mh - (std::min(cy + ch, my + mh) - my));
  if (left == 0 && top == 0 && cx + cw >= mx + mw && cy + ch >= my + mh) {
    return std::nullopt;
  }
  const std::int64_t kept =
      std::max<std::int64_t>(0, mw - left - right) * std::max<std::int64_t>(0, mh - top - bottom);
  const std::int64_t area = mw * mh;
  const std::int64_t removed = std::max<std::int64_t>(0, area - kept);
  if (kept < area && removed * 100 < area * 8) {
    return std::nullopt;
  }
  return "videocrop top=" + std::to_string(top) + " right=" + std::to_string(right) +
         " bottom=" + std::to_string(bottom) + " left=" + std::to_string(left);
}

std::optional<std::uint64_t> parse_window_handle(std::string_view source_id) {
  if (!source_id.starts_with(kWindowPrefix)) {
    return std::nullopt;
  }
  std::string_view digits = source_id.substr(kWindowPrefix.size());
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  if (value == 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> query_gpu_info() {
  return host_query::host().gpu_info_text();
}

std::optional<std::string> query_os_info() {
  return host_query::host().os_info_text();
}

json::Value powershell_output_to_json(const std::optional<std::string>& output) {
  return native_webrtc::parse_json_or_text(output);
}

bool is_high_risk_graphics(const json::Value& adapters) {
  const json::Value facts = {{"gpu_info", adapters}};
  return native_webrtc::detect_intel_gpu(facts) &&
         native_webrtc::detect_virtual_display_driver(facts);
}

bool collect_gpu_info(const records::MirrorConfig& config) {
  if (is_window_source(config)) {
    return false;
  }
  return is_high_risk_graphics(powershell_output_to_json(query_gpu_info()));
}

std::vector<std::string> collect_host_info() {
  std::vector<std::string> lines;
  lines.push_back("host env: computer=" + env_or_unknown("COMPUTERNAME") +
                  " os=" + env_or_unknown("OS") +
                  " arch=x86_64 processor=" + env_or_unknown("PROCESSOR_IDENTIFIER"));
  if (auto os = query_os_info()) {
    lines.push_back("host os info: " + *os);
  }
  if (auto gpu = query_gpu_info()) {
    lines.push_back("host gpu info: " + *gpu);
  }
  return lines;
}

std::string describe_monitor_inventory(const std::vector<MonitorEntry>& monitors) {
  if (monitors.empty()) {
    return "none";
  }
  std::string out;
  for (const auto& line : records::format_monitor_list(monitors)) {
    if (!out.empty()) {
      out += " | ";
    }
    out += line;
  }
  return out;
}

}  // namespace velmora::rtsp
