// Test helper: the fit stage as a running session left it, read back through the hooks: the
// compositor's placement of its first input and the stored source size.
#pragma once

#include "records/json/value.h"
#include "tests/native_webrtc/hook_harness.h"

namespace velmora::native_webrtc::testing {

inline json::Value pad_of(int x, int y, int width, int height) {
  return {{"xpos", x}, {"ypos", y}, {"width", width}, {"height", height}};
}

inline json::Value fit_pad(HookHarness& h) {
  json::Value pad = json::Value::object();
  for (const char* name : {"xpos", "ypos", "width", "height"}) {
    pad[name] = h.fn_ok("read_pad_property", {"fit_comp", "sink_0", name});
  }
  return pad;
}

// [source_width, source_height] of the stored session configuration.
inline json::Value stored_size(HookHarness& h) {
  auto config = h.fn_ok("read_native_config");
  return {config["source_width"], config["source_height"]};
}

}  // namespace velmora::native_webrtc::testing
