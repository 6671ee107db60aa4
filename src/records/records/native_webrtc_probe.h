// The compatibility probe's result record: written pretty by the probe child into a temporary
// file, read back by the parent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

struct NativeWebRTCProbeResult {
  // QZ_NATIVE_WEBRTC_PROBE_STRATEGY, or "windows_probe_default".
  std::string strategy_id;
  bool success = false;
  // Null when success is true.
  std::optional<std::string> error;
  std::optional<std::string> capture_backend;
  std::optional<std::string> capture_api;
  std::optional<std::string> preferred_encoder;
  // Local time, RFC 3339 with offset.
  std::string generated_at;
};

}  // namespace velmora::records

VELMORA_RECORDS_JSON(NativeWebRTCProbeResult,
                     field("strategy_id", &R::strategy_id),
                     field("success", &R::success),
                     field("error", &R::error),
                     field("capture_backend", &R::capture_backend),
                     field("capture_api", &R::capture_api),
                     field("preferred_encoder", &R::preferred_encoder),
                     field("generated_at", &R::generated_at));

namespace velmora::records {

// The whole text of the result file.
json::Result<NativeWebRTCProbeResult> read_probe_result(std::string_view text);

// Pretty, every key present, absent values as null.
std::string write_probe_result_pretty(const NativeWebRTCProbeResult& result);

}  // namespace velmora::records
