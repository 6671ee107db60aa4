// JSON text in and out for this area, in one place so the shared JSON layer can replace it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace velmora::gst {

// Exactly one JSON value, white space around it allowed.
std::expected<json::Value, std::string> parse_json_value(std::string_view text);

// Two spaces per level, ": " after keys, no final line feed.
std::string pretty_json(const json::Value& value);

// No white space.
std::string compact_json(const json::Value& value);

}  // namespace velmora::gst
