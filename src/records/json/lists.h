// List readers, writers and converters shared by many commands and reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/command_args.h"
#include "records/json/value.h"

namespace velmora::json {

// The text-list arguments "args" (execute_adb_command) and "logs" (auto_save_webrtc_log).
Result<std::vector<std::string>>
read_string_list_arg(std::string_view command, std::string_view key, const CommandPayload& payload);

Value string_vec_to_value(const std::vector<std::string>& texts);
Value string_slice_to_value(std::span<const std::string> texts);
Value string_slice_to_value(std::span<const std::string_view> texts);
Value value_slice_to_value(std::span<const Value> values);

// Compact, each byte as a decimal number.
std::string write_byte_list(std::span<const std::uint8_t> bytes);
// Compact list of JSON strings.
std::string write_string_list(std::span<const std::string> texts);
std::string write_string_list_pretty(std::span<const std::string> texts);
std::string write_value_list_pretty(std::span<const Value> values);

}  // namespace velmora::json
