// Capture plans and host graphics facts for the GStreamer RTSP sender.
#include "rtsp/capture_path.h"

namespace velmora::rtsp {

std::vector<MonitorEntry> list_monitor_entries() {
  return {};
}

std::vector<CapturePlan> choose_window_capture_path(const records::MirrorConfig& config,
                                                    bool videocrop_available,
                                                    bool use_gdi) {
  return choose_window_capture_path(config, list_monitor_entries(), videocrop_available, use_gdi);
}

std::vector<CapturePlan> choose_window_capture_path(const records::MirrorConfig&,
                                                    const std::vector<MonitorEntry>&,
                                                    bool,
                                                    bool) {
  return {};
}

std::optional<std::string> monitor_crop_filter(const MonitorEntry&, const records::MirrorConfig&) {
  return std::nullopt;
}

std::optional<std::uint64_t> parse_window_handle(std::string_view) {
  return std::nullopt;
}

std::optional<std::string> query_gpu_info() {
  return std::nullopt;
}

std::optional<std::string> query_os_info() {
  return std::nullopt;
}

json::Value powershell_output_to_json(const std::optional<std::string>&) {
  return nullptr;
}

bool is_high_risk_graphics(const json::Value&) {
  return false;
}

bool collect_gpu_info(const records::MirrorConfig&) {
  return false;
}

std::vector<std::string> collect_host_info() {
  return {};
}

std::string describe_monitor_inventory(const std::vector<MonitorEntry>&) {
  return "none";
}

}  // namespace velmora::rtsp
