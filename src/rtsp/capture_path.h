// How the GStreamer RTSP sender captures the chosen source: the ordered capture plans (window by
// handle, its monitor with a crop, the whole monitor), the crop of a rectangle inside a monitor,
// and the host facts that pick the GDI route on high-risk graphics machines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "records/records/log_formatters.h"
#include "records/records/mirroring.h"

namespace velmora::rtsp {

using MonitorEntry = records::MonitorDescription;
using records::CapturePlan;

// The host's monitors in enumeration order; one whose origin or size is unknown is left out
// but keeps its index. Empty when the enumeration fails. Blocks while the display answers.
std::vector<MonitorEntry> list_monitor_entries();

// Never empty. Lists the monitors itself (blocking).
std::vector<CapturePlan> choose_window_capture_path(const records::MirrorConfig& config,
                                                    bool videocrop_available,
                                                    bool use_gdi);

// The same over a given monitor list.
std::vector<CapturePlan> choose_window_capture_path(const records::MirrorConfig& config,
                                                    const std::vector<MonitorEntry>& monitors,
                                                    bool videocrop_available,
                                                    bool use_gdi);

// "videocrop top=.. right=.. bottom=.. left=.." when the crop cuts at least 8 % of the monitor.
std::optional<std::string> monitor_crop_filter(const MonitorEntry& target,
                                               const records::MirrorConfig& config);

// "window-<decimal>" with a non-zero handle.
std::optional<std::uint64_t> parse_window_handle(std::string_view source_id);

// The graphics adapters' JSON and the operating system's, as the host query prints them;
// nothing when there is no answer. Blocking.
std::optional<std::string> query_gpu_info();
std::optional<std::string> query_os_info();

// No output gives null, JSON output its value, other output a string.
json::Value powershell_output_to_json(const std::optional<std::string>& output);

// An Intel adapter together with a virtual display adapter, over the parsed adapter answer.
bool is_high_risk_graphics(const json::Value& adapters);

// Whether this machine is the high-risk graphics environment; a window source never is.
// Blocking (queries the host).
bool collect_gpu_info(const records::MirrorConfig& config);

// The host fingerprint lines ("host env: ...", then the os and gpu answers when there are any).
std::vector<std::string> collect_host_info();

// Each monitor as format_monitor_list writes it, joined with " | "; "none" when empty.
std::string describe_monitor_inventory(const std::vector<MonitorEntry>& monitors);

}  // namespace velmora::rtsp
