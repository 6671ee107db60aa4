// Argument values each kind accepts or refuses, for tests that walk the whole command table.
#pragma once

#include "commands/command_table.h"
#include "records/json/record.h"
#include "records/records/command_requests.h"
#include "records/records/mirroring.h"

namespace velmora::commands::testing {

// A value each kind accepts, and one it refuses (null when nothing is refused).
inline json::Value good_value(ArgKind kind) {
  switch (kind) {
  case ArgKind::text:
  case ArgKind::opt_text:
    return "a";
  case ArgKind::flag:
  case ArgKind::opt_flag:
    return true;
  case ArgKind::u16:
  case ArgKind::u32:
  case ArgKind::u64:
  case ArgKind::opt_u16:
  case ArgKind::opt_u32:
  case ArgKind::opt_u64:
    return 1;
  case ArgKind::i32:
  case ArgKind::opt_i32:
    return -1;
  case ArgKind::number:
  case ArgKind::opt_number:
    return 0.5;
  case ArgKind::opt_text_map:
    return json::Value{{"x-qzc-device-id", "a"}};
  case ArgKind::text_list:
    return json::Value::array({"a"});
  case ArgKind::any_value:
    return json::Value::object();
  case ArgKind::cutouts:
    return json::Value::array({json::Value{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}});
  case ArgKind::cast_protocol:
    return "dlna";
  case ArgKind::mirror_config:
    return json::to_value(records::MirrorConfig{});
  case ArgKind::native_webrtc_config:
    return json::to_value(records::NativeWebRTCConfig{});
  case ArgKind::direct_negotiation_config:
    return json::to_value(records::DirectNegotiationConfig{});
  case ArgKind::rtsp_smoke_test_request:
    return json::to_value(records::RtspSmokeTestRequest{});
  case ArgKind::transcode_options:
    return json::to_value(records::TranscodeOptions{});
  case ArgKind::send_command_params:
    return json::to_value(records::SendCommandParams{});
  case ArgKind::mirror_failure_context:
    return json::to_value(records::MirrorFailureAutoUploadContext{});
  }
  return nullptr;
}

inline json::Value bad_value(ArgKind kind) {
  switch (kind) {
  case ArgKind::text:
  case ArgKind::opt_text:
    return 5;
  case ArgKind::any_value:
    return nullptr;
  case ArgKind::cast_protocol:
    return "chromecast";
  case ArgKind::cutouts:
    return nullptr;
  default:
    return "x";
  }
}

inline bool is_optional(ArgKind kind) {
  switch (kind) {
  case ArgKind::opt_text:
  case ArgKind::opt_flag:
  case ArgKind::opt_u16:
  case ArgKind::opt_u32:
  case ArgKind::opt_u64:
  case ArgKind::opt_i32:
  case ArgKind::opt_number:
  case ArgKind::opt_text_map:
    return true;
  default:
    return false;
  }
}

// All declared arguments with accepted values, plus a key nobody asks for.
inline json::Value valid_args(const CommandSpec& entry) {
  json::Value args = json::Value::object();
  for (const auto& arg : entry.args) {
    args[std::string(arg.key)] = good_value(arg.kind);
  }
  args["zzUnasked"] = json::Value::array();
  return args;
}

}  // namespace velmora::commands::testing
