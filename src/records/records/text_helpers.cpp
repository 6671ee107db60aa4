// Character filters and small text conversions.
#include "records/records/text_helpers.h"

#include "base/utf8.h"

namespace velmora::records {

namespace {

std::size_t char_length(std::string_view text, std::size_t i) {
  std::size_t len = base::utf8_sequence_length(text, i);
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
    out.push_back(base::path_text(path));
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
