// Small pure text helpers shared by several areas: character filters, byte and path texts,
// and the chain of causes of an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::records {

// Characters are Unicode scalar values of UTF-8 text; a byte that starts no valid sequence
// counts as one character of its own.
std::string keep_ascii_alphanumeric(std::string_view text);
std::string keep_ascii_digits(std::string_view text);
std::string strip_ascii_digits(std::string_view text);
// The first `count` characters (not bytes); a shorter text is kept whole.
std::string take_chars(std::string_view text, std::size_t count);

// Appends two lower-case hex digits per byte, high digit first.
void hex_encode_bytes(std::span<const std::uint8_t> bytes, std::string& out);

// Each path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::vector<std::string> collect_path_strings(const std::vector<std::filesystem::path>& paths);

// An error with its display text and the error that caused it, if any.
struct CausedError {
  std::string text;
  std::shared_ptr<const CausedError> cause;
};

// The causes' texts joined with " <- ", the immediate cause first; "-" when there is none.
// The error's own text is not part of it.
std::string format_error_chain(const CausedError& error);

}  // namespace velmora::records
