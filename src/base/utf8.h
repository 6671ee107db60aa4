// UTF-8 text: validation, decoding one character at a time, lossy conversion of bytes, and the
// Unicode white-space trim. Well-formed means Unicode's table of byte sequences: no overlong
// forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::base {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes, 1 to 4
};

// The character whose encoding starts at text[at]; none when no well-formed sequence starts
// there (or `at` is past the end).
std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t at);

// The length of the well-formed sequence at text[at], 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The first ill-formed sequence in a text: where it starts, how many bytes its maximal
// ill-formed prefix has, and whether the text merely ends inside a sequence.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t length = 1;
  bool truncated = false;
};

// None when the whole text is well-formed.
std::optional<Utf8Fault> find_utf8_fault(std::string_view text);

// `bytes` as UTF-8 text: each maximal ill-formed part (a lone byte, or the start of a sequence
// cut short) becomes one U+FFFD, as Unicode recommends.
std::string utf8_lossy(std::string_view bytes);

// The path's bytes as text, through utf8_lossy: a path name need not be UTF-8 on Linux.
std::string path_text(const std::filesystem::path& path);

// Appends the encoding of `code_point`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// `text` without Unicode white space (White_Space=yes) at either end. Bytes that are not
// well-formed UTF-8 count as non-space.
std::string_view trim_unicode_space(std::string_view text);

// The pieces of `text` between runs of Unicode white space, empty pieces left out. Bytes that
// are not well-formed UTF-8 count as non-space.
std::vector<std::string_view> split_unicode_space(std::string_view text);

}  // namespace velmora::base
