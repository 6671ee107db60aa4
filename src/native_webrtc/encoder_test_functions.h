// The encoder and pre-encode snapshot operations as test functions (see test_functions.h).
// None of them reads the session state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "native_webrtc/test_functions.h"
#include "records/json/value.h"

namespace velmora::native_webrtc {

void add_encoder_test_functions(TestFunctions& functions);

// Calls one of them without a state; an unknown name gives "unknown test function NAME".
std::expected<json::Value, std::string> call_encoder_test_function(std::string_view name,
                                                                   const json::Value& args);

}  // namespace velmora::native_webrtc
