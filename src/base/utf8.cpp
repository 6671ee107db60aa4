// One decoder for every UTF-8 question, after Unicode's table of well-formed byte sequences.
#include "base/utf8.h"

namespace velmora::base {

namespace {

struct Step {
  std::size_t length;  // of the sequence, or of its maximal ill-formed prefix
  bool valid;
};

// Reads the sequence at text[at]; an ill-formed one yields the longest prefix that could still
// have begun a well-formed sequence (at least one byte), the unit replaced by one U+FFFD.
Step step_at(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    return {1, true};
  }
  std::size_t trailing = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    trailing = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    trailing = 2;
    low = c == 0xE0 ? 0xA0 : 0x80;   // shorter forms are overlong
    high = c == 0xED ? 0x9F : 0xBF;  // ED A0.. encodes surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    trailing = 3;
    low = c == 0xF0 ? 0x90 : 0x80;
    high = c == 0xF4 ? 0x8F : 0xBF;  // past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= trailing; ++k) {
    if (at + k >= text.size()) {
      return {k, false};
    }
    auto b = static_cast<unsigned char>(text[at + k]);
    if (b < low || b > high) {
      return {k, false};
    }
    low = 0x80;
    high = 0xBF;
  }
  return {trailing + 1, true};
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::optional<Utf8Char> decode_utf8_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return std::nullopt;
  }
  Step step = step_at(text, at);
  if (!step.valid) {
    return std::nullopt;
  }
  auto lead = static_cast<unsigned char>(text[at]);
  char32_t cp = step.length == 1 ? lead : lead & (0x7F >> step.length);
  for (std::size_t k = 1; k < step.length; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  }
  return Utf8Char{cp, step.length};
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) {
    return 0;
  }
  Step step = step_at(text, at);
  return step.valid ? step.length : 0;
}

bool is_valid_utf8(std::string_view text) {
  return !find_utf8_fault(text).has_value();
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Step step = step_at(text, i);
    if (!step.valid) {
      // Cut short: a byte that can start a sequence, and the text ends inside it.
      const auto lead = static_cast<unsigned char>(text[i]);
      const bool can_lead = lead >= 0xC2 && lead <= 0xF4;
      return Utf8Fault{i, step.length, can_lead && i + step.length >= text.size()};
    }
    i += step.length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Step step = step_at(bytes, i);
    if (step.valid) {
      out.append(bytes, i, step.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto c = decode_utf8_at(text, begin);
    if (!c || !is_unicode_space(c->code_point)) {
      break;
    }
    begin += c->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto c = decode_utf8_at(text, start);
    if (!c || start + c->length != end || !is_unicode_space(c->code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    auto c = decode_utf8_at(text, at);
    std::size_t length = c ? c->length : 1;
    if (c && is_unicode_space(c->code_point)) {
      if (start != std::string_view::npos) {
        pieces.push_back(text.substr(start, at - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

}  // namespace velmora::base
