// JSON text in and out for the shell's transports, through the project's JSON layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace velmora::shell::detail {

// nullopt when `text` is not one JSON value.
inline std::optional<json::Value> parse_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::nullopt;
  }
  return std::move(*value);
}

inline std::string to_compact(const json::Value& value) {
  return json::write_compact(value);
}

inline std::string to_pretty(const json::Value& value) {
  return json::write_pretty(value);
}

}  // namespace velmora::shell::detail
