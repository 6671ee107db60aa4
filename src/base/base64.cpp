// OpenSSL does the coding; its decoder skips white space and keeps padding bytes, so the text is
// checked here first and the padding bytes are dropped after.
#include "base/base64.h"

#include <algorithm>

#include <openssl/evp.h>

namespace velmora::base {

namespace {

// Chunks keep OpenSSL's int lengths small; multiples of 3 bytes and 4 characters line up.
constexpr std::size_t kChunkBytes = 3 * 1024 * 1024;
constexpr std::size_t kChunkChars = kChunkBytes / 3 * 4;

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

std::string encode_standard(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4 + 1);  // OpenSSL writes a terminating NUL
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    std::size_t n = std::min(kChunkBytes, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

// `text` is checked already: standard alphabet, padded, length a multiple of four.
std::expected<std::string, std::string> decode_checked(std::string_view text) {
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::string out;
  out.resize(text.size() / 4 * 3);
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kChunkChars) {
    std::size_t n = std::min(kChunkChars, text.size() - at);
    int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                              reinterpret_cast<const unsigned char*>(text.data() + at),
                              static_cast<int>(n));
    if (got < 0) {
      return std::unexpected(std::string("invalid base64 text"));
    }
    written += static_cast<std::size_t>(got);
  }
  out.resize(written - padding);
  return out;
}

std::string invalid_byte(std::size_t at) {
  return "invalid base64 character at byte " + std::to_string(at);
}

// The bits a last, partial group leaves unused must be zero: otherwise two texts would decode
// to the same bytes.
bool tail_bits_clear(char last, std::size_t chars_in_group) {
  int v = sextet(last);
  return chars_in_group == 2 ? (v & 0x0F) == 0 : (v & 0x03) == 0;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode_standard(bytes);
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected(std::string("invalid base64 length"));
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i) {
    if (sextet(text[i]) < 0) {
      return std::unexpected(text[i] == '=' ? std::string("invalid base64 padding")
                                            : invalid_byte(i));
    }
  }
  if (padding > 0 && !tail_bits_clear(text[data - 1], 4 - padding)) {
    return std::unexpected(std::string("invalid base64 padding"));
  }
  return decode_checked(text);
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = encode_standard(bytes);
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  for (char& c : out) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) {
    return std::unexpected(std::string("invalid base64 length"));
  }
  std::string standard(text);
  for (std::size_t i = 0; i < standard.size(); ++i) {
    char& c = standard[i];
    if (c == '+' || c == '/') {
      return std::unexpected(invalid_byte(i));
    }
    c = c == '-' ? '+' : c == '_' ? '/' : c;
    if (sextet(c) < 0) {
      return std::unexpected(c == '=' ? std::string("invalid base64 padding") : invalid_byte(i));
    }
  }
  if (std::size_t rest = standard.size() % 4; rest != 0) {
    if (!tail_bits_clear(standard.back(), rest)) {
      return std::unexpected(std::string("invalid base64 padding"));
    }
    standard.append(4 - rest, '=');
  }
  return decode_checked(standard);
}

}  // namespace velmora::base
