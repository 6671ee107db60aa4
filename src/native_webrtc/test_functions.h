// The functions the harness's test hooks reach by name (`test_native_call`): each area of the
// sender adds its own, taking the call's arguments in order as JSON. Never built into the
// application's command table.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

using TestFunction = std::function<std::expected<json::Value, std::string>(
    NativeWebRTCState& state, const json::Value& args)>;

using TestFunctions = std::map<std::string, TestFunction, std::less<>>;

}  // namespace velmora::native_webrtc
