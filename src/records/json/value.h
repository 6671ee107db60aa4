// The in-memory JSON value, its parser and its two text layouts.
// Objects keep their keys in ascending byte order; numbers keep their kind (unsigned, signed,
// float).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::json {

using Value = nlohmann::json;

// Parses one JSON value from text. Failures carry the " at line L column C" suffix.
// A repeated key keeps its last value; nesting deeper than 127 levels fails.
std::expected<Value, std::string> parse(std::string_view text);

// No whitespace at all.
std::string write_compact(const Value& value);

// Two spaces per level, ": " after keys, no final line feed.
std::string write_pretty(const Value& value);

// A value that holds already-written compact JSON text and is written out unchanged, so a
// record answered through a value keeps its declared key order. Built only from our writers.
Value raw_json(std::string compact_text);
bool is_raw_json(const Value& value);
// The text of a raw value.
std::string_view raw_json_text(const Value& value);

// `object`'s member `key`, or null when `object` is no object or has no such member.
inline const Value& member_or_null(const Value& object, const char* key) {
  static const Value null_value;
  if (!object.is_object()) {
    return null_value;
  }
  auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

// Appends the JSON string form of `text` (quotes and escapes included).
void append_quoted(std::string& out, std::string_view text);

// Shortest text that reads back as `number`, with ".0" after integral values and an
// exponent for very large or small magnitudes; NaN and infinities give "null".
std::string format_double(double number);

}  // namespace velmora::json
