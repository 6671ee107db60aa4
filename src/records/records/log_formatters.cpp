// Log-line texts for adapters, monitors, capture plans, tracks and path checks.
#include "records/records/log_formatters.h"

#include <limits>

namespace velmora::records {

namespace {

template <class T>
std::string some_or_none(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string_view log_name(PublisherProtocol protocol) {
  switch (protocol) {
  case PublisherProtocol::rtsp:
    return "Rtsp";
  case PublisherProtocol::webrtc:
    return "Webrtc";
  case PublisherProtocol::direct:
    return "Direct";
  }
  return {};
}

std::string_view log_name(SourceKind kind) {
  switch (kind) {
  case SourceKind::display:
    return "Display";
  case SourceKind::window:
    return "Window";
  case SourceKind::area:
    return "Area";
  }
  return {};
}

AdapterRefs filter_connected_adapters(const std::vector<NetworkAdapterInfo>& adapters) {
  AdapterRefs out;
  for (const auto& adapter : adapters) {
    if (adapter.status == "connected" && !adapter.ip.empty() && adapter.ip != "127.0.0.1") {
      out.emplace_back(adapter);
    }
  }
  return out;
}

std::vector<std::string> format_cast_status_entries(const AdapterRefs& adapters) {
  std::vector<std::string> out;
  out.reserve(adapters.size());
  for (const NetworkAdapterInfo& a : adapters) {
    out.push_back(a.name + "(" + a.type + "/" + a.ip + ")");
  }
  return out;
}

std::vector<std::string> format_monitor_list(const std::vector<MonitorDescription>& monitors) {
  std::vector<std::string> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    out.push_back("#" + std::to_string(m.index) + " handle=" + some_or_none(m.handle) +
                  " origin=(" + std::to_string(m.x) + ", " + std::to_string(m.y) +
                  ") size=" + std::to_string(m.width) + "x" + std::to_string(m.height));
  }
  return out;
}

std::vector<std::string> format_capture_plans(const std::vector<CapturePlan>& plans) {
  std::vector<std::string> out;
  out.reserve(plans.size());
  for (const auto& p : plans) {
    out.push_back(p.name + "(monitor=" + some_or_none(p.monitor) +
                  ", crop=" + (p.crop ? "true" : "false") + ")");
  }
  return out;
}

std::vector<std::string> format_track_codecs(const std::vector<json::Value>& tracks) {
  std::vector<std::string> out;
  out.reserve(tracks.size());
  for (const auto& track : tracks) {
    std::string text;
    if (track.is_object()) {
      if (auto name = track.find("codec_id_name"); name != track.end() && name->is_string()) {
        text = name->get<std::string>();
      }
      if (text.empty()) {
        auto type = track.find("codec_type");
        if (type != track.end() && type->is_number_integer()) {
          if (type->is_number_unsigned()) {
            auto u = type->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              text = std::to_string(u);
            }
          } else {
            text = std::to_string(type->get<std::int64_t>());
          }
        }
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> format_path_entry_checks(const std::vector<PathCheckEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    out.push_back(e.text + "=" + (e.exists ? "ok" : "missing"));
  }
  return out;
}

}  // namespace velmora::records
