// Streams JSON text in the compact or the pretty layout. Records are written through it in
// their declared field order; values held in memory in their ascending key order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"

namespace velmora::json {

enum class Layout { compact, pretty };

class Writer {
public:
  explicit Writer(Layout layout) : pretty_(layout == Layout::pretty) {}

  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  // NaN and infinities are written as null.
  void number(double value);
  void string(std::string_view value);
  void value(const Value& value);

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  // Appends already-formed JSON text as the next value.
  void raw(std::string_view json_text);

  // An array of the numbers 0 to 255, one per byte (a binary value's form).
  void byte_array(std::span<const std::uint8_t> bytes);

  std::string take() { return std::move(out_); }

private:
  void before_value();
  void newline_indent(std::size_t depth);

  bool pretty_;
  std::string out_;

  // Per open container: how many elements it has so far, and whether it is an object.
  struct Level {
    std::size_t count = 0;
    bool object = false;
  };

  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace velmora::json
