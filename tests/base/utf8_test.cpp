#include <cstdint>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace velmora::base {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyConversion) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
    std::string lossy;
  };

  const Case cases[] = {
      {"empty", "", true, ""},
      {"ascii", "abc", true, "abc"},
      {"two bytes", "\xC3\xA9", true, "\xC3\xA9"},
      {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"four bytes", "\xF0\x9D\x84\x9E", true, "\xF0\x9D\x84\x9E"},
      {"last scalar value", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself", kFffd, true, kFffd},
      {"just below the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"overlong two bytes", "\xC0\xAF", false, kFffd + kFffd},
      {"overlong C1", "\xC1\xBF", false, kFffd + kFffd},
      {"overlong three bytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, kFffd + kFffd + kFffd + kFffd},
      {"high surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
      {"low surrogate", "\xED\xBF\xBF", false, kFffd + kFffd + kFffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"lead F5", "\xF5\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"lone continuation", "a\x80z", false, "a" + kFffd + "z"},
      {"byte FF", "\xFF", false, kFffd},
      {"cut at the end", "ab\xE2\x82", false, "ab" + kFffd},
      {"four cut after three", "\xF0\x9D\x84", false, kFffd},
      {"cut before ascii",
       "\xE2\x82"
       "A",
       false, kFffd + "A"},
      {"cut before a whole one", "\xE2\x82\xE2\x82\xAC", false, kFffd + "\xE2\x82\xAC"},
      {"two leads", "\xC3\xC3\xA9", false, kFffd + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.what;
    EXPECT_EQ(is_valid_utf8(utf8_lossy(c.bytes)), true) << c.what;
  }
}

TEST(Utf8, FindsTheFirstFault) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t valid_up_to;
    std::size_t length;
    bool truncated;
  };

  const Case cases[] = {
      {"a byte that starts nothing", "ab\xC3(", 2, 1, false},
      {"a surrogate", "\xED\xA0\x80", 0, 1, false},
      {"broken after three bytes", "\xF0\x9F\x98(", 0, 3, false},
      {"cut at the end", "ab\xE2\x82", 2, 2, true},
      {"a lone lead at the end", "\xC3", 0, 1, true},
      {"a lone continuation at the end", "a\x80", 1, 1, false},
      {"the first of two faults", "\xC3\xA9\xFFx\xE2", 2, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto fault = find_utf8_fault(c.bytes);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->valid_up_to, c.valid_up_to);
    EXPECT_EQ(fault->length, c.length);
    EXPECT_EQ(fault->truncated, c.truncated);
  }
  EXPECT_FALSE(find_utf8_fault("\xE2\x82\xAC ok").has_value());
}

TEST(Utf8, DecodesOneCharacterAtATime) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xFF";
  const std::pair<char32_t, std::size_t> expected[] = {
      {U'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1D11E, 4}};
  std::size_t at = 0;
  for (auto [cp, length] : expected) {
    auto c = decode_utf8_at(text, at);
    ASSERT_TRUE(c) << at;
    EXPECT_EQ(c->code_point, cp);
    EXPECT_EQ(c->length, length);
    EXPECT_EQ(utf8_sequence_length(text, at), length);
    at += length;
  }
  EXPECT_FALSE(decode_utf8_at(text, at));  // the FF
  EXPECT_EQ(utf8_sequence_length(text, at), 0u);
  EXPECT_FALSE(decode_utf8_at(text, text.size()));
  EXPECT_FALSE(decode_utf8_at("\xE2\x82\xAC", 1));  // inside a character
}

TEST(Utf8, EncodesEveryLengthBoundary) {
  const std::pair<char32_t, std::size_t> cases[] = {{0, 1},       {0x7F, 1},    {0x80, 2},
                                                    {0x7FF, 2},   {0x800, 3},   {0xFFFF, 3},
                                                    {0x10000, 4}, {0x10FFFF, 4}};
  for (auto [cp, length] : cases) {
    std::string out;
    append_utf8(out, cp);
    ASSERT_EQ(out.size(), length) << static_cast<std::uint32_t>(cp);
    auto back = decode_utf8_at(out, 0);
    ASSERT_TRUE(back) << static_cast<std::uint32_t>(cp);
    EXPECT_EQ(back->code_point, cp);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b \t", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},        // ideographic and no-break space
      {"\xE2\x80\xA8 a \xE2\x80\xA9", "a"},  // line and paragraph separators
      {"\xC3\xA9 ", "\xC3\xA9"},             // a letter stays
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                     // zero width space is no white space
      {" x\xFF ", "x\xFF"},      // an invalid byte is no space
      {"\xE3\x80", "\xE3\x80"},  // a cut-off space is not one
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(trim_unicode_space(in), out) << in;
  }
}

}  // namespace
}  // namespace velmora::base
