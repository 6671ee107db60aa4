// Host facts from the host query layer; the detectors read only gpu_info.
#include "native_webrtc/launch/host_facts.h"

#include <cstdlib>

#include <unistd.h>

#include "base/ascii.h"
#include "base/utf8.h"
#include "gst_runtime/env.h"
#include "gst_runtime/json_text.h"
#include "platform/host_query/host_query.h"

namespace velmora::native_webrtc {

namespace {

std::string env_or_unknown(const char* name) {
  return gst::env_text(name).value_or("unknown");
}

std::string computer_name() {
  if (auto name = gst::env_text("COMPUTERNAME")) {
    return *name;
  }
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0' && base::is_valid_utf8(buf)) {
    return buf;
  }
  return "unknown";
}

std::optional<std::string> string_field(const json::Value& entry, const char* key) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

json::Value parse_json_or_text(const std::optional<std::string>& text) {
  if (!text) {
    return nullptr;
  }
  if (auto value = gst::parse_json_value(*text)) {
    return *value;
  }
  return *text;
}

json::Value collect_host_fingerprint() {
  auto& host = host_query::host();
  json::Value os_info = parse_json_or_text(host.os_info_text());
  json::Value gpu_info = parse_json_or_text(host.gpu_info_text());
  return {{"arch", "x86_64"},     {"computer_name", computer_name()},
          {"gpu_info", gpu_info}, {"os_env", env_or_unknown("OS")},
          {"os_info", os_info},   {"processor_identifier", env_or_unknown("PROCESSOR_IDENTIFIER")}};
}

json::Value collect_monitor_inventory() {
  json::Value monitors = json::Value::array();
  if (auto list = host_query::host().list_monitors()) {
    std::uint64_t index = 0;
    for (const auto& m : *list) {
      auto opt = [](const auto& v) {
        return v ? json::Value(*v) : json::Value(nullptr);
      };
      monitors.push_back({{"index", index++},
                          {"handle", static_cast<std::uint64_t>(m.handle & 0xffffffffu)},
                          {"x", opt(m.x)},
                          {"y", opt(m.y)},
                          {"width", opt(m.width)},
                          {"height", opt(m.height)}});
    }
  }
  return {{"count", static_cast<std::uint64_t>(monitors.size())}, {"monitors", monitors}};
}

std::vector<json::Value> gpu_entries(const json::Value& host_facts) {
  if (!host_facts.is_object()) {
    return {};
  }
  auto it = host_facts.find("gpu_info");
  if (it == host_facts.end() || it->is_null()) {
    return {};
  }
  if (it->is_array()) {
    return std::vector<json::Value>(it->begin(), it->end());
  }
  return {*it};
}

bool detect_intel_gpu(const json::Value& host_facts) {
  for (const auto& entry : gpu_entries(host_facts)) {
    auto text = string_field(entry, "AdapterCompatibility");
    if (!text) {
      text = string_field(entry, "Name");
    }
    if (text && base::lower_ascii(*text).find("intel") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool detect_amd_gpu(const json::Value& host_facts) {
  for (const auto& entry : gpu_entries(host_facts)) {
    std::string text = base::lower_ascii(string_field(entry, "Name").value_or("")) + " " +
                       base::lower_ascii(string_field(entry, "VideoProcessor").value_or("")) + " " +
                       base::lower_ascii(string_field(entry, "AdapterCompatibility").value_or(""));
    if (text.find("amd") != std::string::npos || text.find("radeon") != std::string::npos ||
        text.find("advanced micro devices") != std::string::npos ||
        text.find("ati ") != std::string::npos || text.rfind("ati", 0) == 0) {
      return true;
    }
  }
  return false;
}

bool detect_virtual_display_driver(const json::Value& host_facts) {
  for (const auto& entry : gpu_entries(host_facts)) {
    auto text = string_field(entry, "Name");
    if (!text) {
      text = string_field(entry, "VideoProcessor");
    }
    if (!text) {
      continue;
    }
    auto lower = base::lower_ascii(*text);
    if (lower.find("oray") != std::string::npos || lower.find("idd") != std::string::npos ||
        lower.find("virtual display") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> collect_gpu_names(const std::vector<json::Value>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (auto name = string_field(entry, "Name")) {
      names.push_back(*name);
    }
  }
  return names;
}

}  // namespace velmora::native_webrtc
