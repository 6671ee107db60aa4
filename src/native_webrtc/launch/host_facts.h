// Facts about the host (graphics adapters, operating system, monitors) and the three questions
// the native sender asks of them: Intel adapter, AMD adapter, virtual display driver.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"

namespace velmora::native_webrtc {

// Nothing gives null; text that is one JSON value gives that value; other text stays a string.
json::Value parse_json_or_text(const std::optional<std::string>& text);

// {arch, computer_name, gpu_info, os_env, os_info, processor_identifier}.
json::Value collect_host_fingerprint();

// {count, monitors: [{index, handle, x, y, width, height}]}.
json::Value collect_monitor_inventory();

// gpu_info as a list: null/absent gives none, an array its elements, anything else itself.
std::vector<json::Value> gpu_entries(const json::Value& host_facts);

bool detect_intel_gpu(const json::Value& host_facts);
bool detect_amd_gpu(const json::Value& host_facts);
bool detect_virtual_display_driver(const json::Value& host_facts);
std::vector<std::string> collect_gpu_names(const std::vector<json::Value>& entries);

}  // namespace velmora::native_webrtc
