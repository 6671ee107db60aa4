// Character filters and small text conversions.
#include "records/records/text_helpers.h"

namespace velmora::records {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  unsigned char c = byte(i);
  std::size_t len = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || i + len > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) >> 6) != 0x2) {
      return 0;
    }
  }
  std::uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
  for (std::size_t k = 1; k < len; ++k) {
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return 0;
  }
  return len;
}

std::size_t char_length(std::string_view text, std::size_t i) {
  std::size_t len = utf8_sequence_length(text, i);
  return len == 0 ? 1 : len;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string keep_ascii_alphanumeric(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_alnum(c)) {  // bytes of multi-byte characters are never ASCII
      out += c;
    }
  }
  return out;
}

std::string keep_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_digit(c)) {
      out += c;
    }
  }
  return out;
}

std::string strip_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!is_digit(c)) {
      out += c;
    }
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    end += char_length(text, end);
  }
  return std::string(text.substr(0, end));
}

void hex_encode_bytes(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

std::vector<std::string> collect_path_strings(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    const std::string& raw = path.native();
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
      std::size_t len = utf8_sequence_length(raw, i);
      if (len == 0) {
        text += "\xEF\xBF\xBD";
        ++i;
      } else {
        text.append(raw, i, len);
        i += len;
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::string format_error_chain(const CausedError& error) {
  std::string out;
  bool any = false;
  for (const CausedError* cause = error.cause.get(); cause != nullptr; cause = cause->cause.get()) {
    if (any) {
      out += " <- ";
    }
    out += cause->text;
    any = true;
  }
  return any ? out : "-";
}

}  // namespace velmora::records
