// Test helpers: transcode options in their JSON form and the progress events of one task read
// through the harness.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "records/json/value.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::transcode::testing {

using Harness = native_webrtc::testing::HookHarness;

inline json::Value options(const std::filesystem::path& input,
                           const std::filesystem::path& out,
                           const std::string& format,
                           const std::string& resolution,
                           bool hdr) {
  return {{"input_path", input.string()}, {"output_dir", out.string()}, {"format", format},
          {"resolution", resolution},     {"quality", "medium"},        {"hdr_to_sdr", hdr}};
}

// The events of task `id` up to and with its final one.
inline std::vector<json::Value> events_until_final(Harness& harness, const std::string& id) {
  std::vector<json::Value> events;
  for (;;) {
    auto payload = harness.wait_event("transcode_progress", std::chrono::seconds(120));
    if (payload.is_null()) {
      return events;
    }
    if (payload["id"] != id) {
      continue;
    }
    events.push_back(payload);
    if (payload["status"] != "processing") {
      return events;
    }
  }
}

}  // namespace velmora::transcode::testing
