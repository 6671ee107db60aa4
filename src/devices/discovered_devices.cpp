// Findings arrive as known-address probe, UDP replies, then mDNS services; ties go to the
// newcomer, so a later finding of equal rank replaces the earlier one in place.
#include "devices/discovered_devices.h"

#include <algorithm>
#include <initializer_list>

#include "base/utf8.h"
#include "devices/log.h"
#include "logging/logging.h"

namespace velmora::devices {

namespace {

std::string folded(std::string_view text) {
  std::string out(base::trim_unicode_space(text));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

std::optional<std::string> kept(std::string_view text,
                                std::initializer_list<std::string_view> known) {
  std::string value = folded(text);
  if (std::find(known.begin(), known.end(), value) != known.end()) {
    return value;
  }
  return std::nullopt;
}

std::string or_none(const std::optional<std::string>& text) {
  return text ? *text : "none";
}

std::string or_none(const std::optional<std::uint16_t>& port) {
  return port ? std::to_string(*port) : "none";
}

bool same_port(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  return a.port == b.port;
}

bool both_pc(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  return a.device_type == "pc" && b.device_type == "pc";
}

void append(std::vector<DiscoveredDevice>& devices, DiscoveredDevice candidate) {
  device_log()->info("[Backend] Discovered device appended: ip={} port={} type={} role={}",
                     candidate.ip, or_none(candidate.port), or_none(candidate.device_type),
                     or_none(candidate.service_role));
  devices.push_back(std::move(candidate));
}

}  // namespace

std::optional<std::string> normalize_device_type(std::string_view text) {
  return kept(text, {"tv", "pc", "nas", "phone", "other"});
}

std::optional<std::string> normalize_service_role(std::string_view text) {
  return kept(text, {"share", "file_transfer"});
}

std::optional<std::string> normalize_platform(std::string_view text) {
  std::string value = folded(text);
  if (value == "linux" || value == "windows") {
    return value;
  }
  if (value == "mac" || value == "macos" || value == "darwin") {
    return "mac";
  }
  return std::nullopt;
}

std::string device_type_for_port(std::uint16_t port, const std::optional<std::string>& txt_type) {
  if (txt_type) {
    if (auto type = normalize_device_type(*txt_type)) {
      return *type;
    }
  }
  if (port == 5990) {
    return "tv";
  }
  return port == 8296 ? "pc" : "other";
}

std::string effective_service_role(const DiscoveredDevice& device) {
  if (device.service_role == "share" || device.port == 8296) {
    return "share";
  }
  return "default";
}

int merge_priority(const DiscoveredDevice& device) {
  if (device.service_role == "file_transfer") {
    return 30;
  }
  if (device.device_type == "tv") {
    return 20;
  }
  return device.device_type == "pc" ? 10 : 0;
}

void merge_discovered_device(std::vector<DiscoveredDevice>& devices,
                             DiscoveredDevice candidate,
                             std::string_view mode) {
  if (mode != "all" && mode != "file_transfer") {
    auto match = std::find_if(devices.begin(), devices.end(), [&](const DiscoveredDevice& e) {
      return e.ip == candidate.ip && same_port(e, candidate);
    });
    if (match == devices.end()) {
      append(devices, std::move(candidate));
      return;
    }
    device_log()->info(
        "[Backend] Discovered device exact match update: ip={} port={} type={} role={}",
        candidate.ip, or_none(candidate.port), or_none(candidate.device_type),
        or_none(candidate.service_role));
    *match = std::move(candidate);
    return;
  }
  auto match = std::find_if(devices.begin(), devices.end(), [&](const DiscoveredDevice& e) {
    return e.ip == candidate.ip &&
           (same_port(e, candidate) ||
            (both_pc(e, candidate) &&
             effective_service_role(e) == effective_service_role(candidate)));
  });
  if (match == devices.end()) {
    append(devices, std::move(candidate));
    return;
  }
  const int existing = merge_priority(*match);
  const int incoming = merge_priority(candidate);
  device_log()->info("[Backend] Discovered device merge candidate: ip={} existing_port={} "
                     "candidate_port={} existing_type={} candidate_type={} existing_role={} "
                     "candidate_role={} existing_priority={} candidate_priority={}",
                     candidate.ip, or_none(match->port), or_none(candidate.port),
                     or_none(match->device_type), or_none(candidate.device_type),
                     or_none(match->service_role), or_none(candidate.service_role), existing,
                     incoming);
  if (incoming >= existing) {
    device_log()->info(
        "[Backend] Discovered device replaced: ip={} old_port={} new_port={} role={}", candidate.ip,
        or_none(match->port), or_none(candidate.port), or_none(candidate.service_role));
    *match = std::move(candidate);
    return;
  }
  device_log()->info(
      "[Backend] Discovered device kept existing: ip={} kept_port={} skipped_port={} role={}",
      match->ip, or_none(match->port), or_none(candidate.port), or_none(match->service_role));
}

std::string encode_discovered_devices(const std::vector<DiscoveredDevice>& devices) {
  return json::to_compact(devices);
}

}  // namespace velmora::devices
