// The two places a record is read from: an in-memory value (command arguments) and JSON text
// (files, peers' bodies). Both offer the same pull interface to the generic record reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"

namespace velmora::json {

template <class T>
using Result = std::expected<T, std::string>;

// A number as parsed: which kind it has decides what integer forms accept it.
struct Number {
  enum class Kind { unsigned_int, signed_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

enum class Shape { object, array };

// {got} of the failure texts for a value held in memory.
std::string describe_unexpected(const Value& value);

// Reads from a value held in memory. Failures carry no position.
class ValueSource {
public:
  explicit ValueSource(const Value& value) : current_(&value) {}

  std::string error(std::string message) const { return message; }

  // Consumes a null and answers true; leaves anything else in place.
  Result<bool> take_null();
  Result<std::string> read_string();
  Result<bool> read_bool();
  Result<Number> read_number(std::string_view expected);
  Result<Value> read_any();
  // Reads a text that must be one of a fixed set, in either of the enum shapes (a string,
  // or an object with one key whose value is null).
  Result<std::string> read_variant_name();
  Result<Shape> begin_struct(std::string_view name);
  Result<void> begin_seq();
  // Object: the next key (the source then sits on its value), or nullopt after the last one.
  Result<std::optional<std::string>> next_key();
  Result<void> skip_value();
  // Array: true when another element follows (the source then sits on it).
  Result<bool> next_element();
  Result<void> end_array();

  std::string unexpected() const { return describe_unexpected(*current_); }

private:
  struct Frame {
    const Value* container;
    Value::const_iterator it;
    std::size_t index = 0;
  };

  const Value* current_;
  std::vector<Frame> frames_;
};

// Reads straight from JSON text: keys in text order, positions in every failure.
class TextSource {
public:
  explicit TextSource(std::string_view text) : text_(text) {}

  // Appends " at line L column C" for the current position.
  std::string error(std::string message) const;

  Result<bool> take_null();
  Result<std::string> read_string();
  Result<bool> read_bool();
  Result<Number> read_number(std::string_view expected);
  Result<Value> read_any();
  Result<std::string> read_variant_name();
  Result<Shape> begin_struct(std::string_view name);
  Result<void> begin_seq();
  Result<std::optional<std::string>> next_key();
  Result<void> skip_value();
  Result<bool> next_element();
  Result<void> end_array();
  // Only whitespace may follow the value.
  Result<void> finish();

private:
  struct Frame {
    bool first = true;
    bool ended = false;
  };

  // Whitespace skipped; the next byte, or -1 at the end.
  int peek();
  // A failure whose position counts `consumed` bytes of input.
  std::string error_at(std::size_t consumed, std::string message) const;

  std::string eof_error(std::string message) const { return error_at(text_.size(), message); }

  std::string char_error(std::string message) const { return error_at(pos_ + 1, message); }

  Result<void> expect_literal(std::string_view rest);
  Result<std::string> parse_string_body();
  Result<Number> parse_number();
  Result<Value> parse_value();
  Result<void> enter();
  // {got} for the value at the cursor, consuming scalars; or the syntax failure there.
  Result<std::string> describe_at_cursor();
  Result<std::string> invalid_type(std::string_view expected);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace velmora::json
