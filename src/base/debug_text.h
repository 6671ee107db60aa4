// An optional text as the log lines write it for a reader who needs its exact bytes:
// Some("...") with backslash, quote, tab, CR and LF escaped, or None.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::base {

inline std::string debug_quoted(std::optional<std::string_view> value) {
  if (!value) {
    return "None";
  }
  std::string out = "Some(\"";
  for (char c : *value) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    default:
      out += c;
    }
  }
  out += "\")";
  return out;
}

// debug_quoted of an owned text.
inline std::string debug_text(const std::optional<std::string>& value) {
  return debug_quoted(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

}  // namespace velmora::base
