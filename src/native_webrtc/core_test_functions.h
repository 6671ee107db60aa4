// The session record's, the debug snapshot's and the signalling helpers' entries of the test
// hooks' function table, and the argument readers every area's entries share.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/gst_ptr.h"
#include "native_webrtc/test_functions.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

void add_core_test_functions(TestFunctions& functions);

// Readers of args[index]; a missing or mistyped argument fails with a text naming it.
std::expected<std::string, std::string> text_arg(const json::Value& args, std::size_t index);
std::expected<std::uint32_t, std::string> u32_arg(const json::Value& args, std::size_t index);
std::expected<bool, std::string> bool_arg(const json::Value& args, std::size_t index);
// Null (or missing) is allowed and reads as null.
json::Value value_arg(const json::Value& args, std::size_t index);
// An element of the test pipeline by name ("pipeline": the pipeline itself).
std::expected<base::GstPtr<GstElement>, std::string>
element_arg(NativeWebRTCState& state, const json::Value& args, std::size_t index);

}  // namespace velmora::native_webrtc
