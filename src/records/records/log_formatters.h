// Formatters that turn lists of records into the texts of log lines, the choice of usable
// network adapters, and the log names of the mirroring plan's kinds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "records/records/network_adapter.h"

namespace velmora::records {

// One monitor as the capture enumerates it.
struct MonitorDescription {
  std::uint32_t index = 0;
  std::optional<std::uint64_t> handle;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One capture attempt of the GStreamer RTSP sender, tried in list order.
struct CapturePlan {
  std::string name;  // "window_handle", "monitor_crop" or "monitor_full"
  std::string note;
  std::string source;
  std::optional<std::string> crop;
  std::optional<std::uint32_t> monitor;
  bool use_gdi = false;
};

// One path check of the start-up diagnostics.
struct PathCheckEntry {
  std::string text;
  bool exists = false;
};

enum class PublisherProtocol { rtsp, webrtc, direct };
enum class SourceKind { display, window, area };

// "Rtsp", "Webrtc", "Direct"; "Display", "Window", "Area".
std::string_view log_name(PublisherProtocol protocol);
std::string_view log_name(SourceKind kind);

using AdapterRefs = std::vector<std::reference_wrapper<const NetworkAdapterInfo>>;

// Adapters whose status is exactly "connected" with an address other than "" and
// "127.0.0.1", in input order. The result refers into `adapters`.
AdapterRefs filter_connected_adapters(const std::vector<NetworkAdapterInfo>& adapters);

// "name(type/ip)" per adapter.
std::vector<std::string> format_cast_status_entries(const AdapterRefs& adapters);

// "#1 handle=Some(65537) origin=(-1920, 0) size=1920x1080" per monitor.
std::vector<std::string> format_monitor_list(const std::vector<MonitorDescription>& monitors);

// "name(monitor=Some(0), crop=true)" per plan.
std::vector<std::string> format_capture_plans(const std::vector<CapturePlan>& plans);

// A track's "codec_id_name" when it is a non-empty string, else its integer "codec_type" in
// decimal, else the empty text.
std::vector<std::string> format_track_codecs(const std::vector<json::Value>& tracks);

// "text=ok" or "text=missing" per entry.
std::vector<std::string> format_path_entry_checks(const std::vector<PathCheckEntry>& entries);

}  // namespace velmora::records
