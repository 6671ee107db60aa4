// Frame encodings as a phone writes them; byte order is big-endian throughout.
#include "scripted_phone/media.h"

#include <array>
#include <fstream>
#include <iterator>

namespace velmora::scripted_phone {

namespace {

void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

constexpr std::uint32_t kPrefixBytes = 4;

// Where the next start code (00 00 01, or 00 00 00 01) begins at or after `from`, and its size.
struct StartCode {
  std::size_t at = 0;
  std::size_t size = 0;
};

StartCode find_start_code(std::span<const std::uint8_t> s, std::size_t from) {
  for (std::size_t i = from; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (i > from && s[i - 1] == 0) {
        return {.at = i - 1, .size = 4};
      }
      return {.at = i, .size = 3};
    }
  }
  return {.at = s.size(), .size = 0};
}

}  // namespace

std::vector<std::uint8_t> video_header_bytes(std::uint64_t pts_us, std::uint32_t length) {
  std::vector<std::uint8_t> out;
  put_be(out, pts_us, 8);
  put_be(out, length, 4);
  return out;
}

std::vector<std::uint8_t>
audio_header_bytes(std::uint8_t type, std::uint64_t pts_us, std::uint32_t length) {
  std::vector<std::uint8_t> out{type};
  put_be(out, pts_us, 8);
  put_be(out, length, 4);
  return out;
}

std::vector<std::uint8_t> video_frame_bytes(std::uint64_t pts_us,
                                            bool keyframe,
                                            std::uint32_t sequence,
                                            std::span<const std::uint8_t> payload) {
  auto out = video_header_bytes(pts_us, static_cast<std::uint32_t>(payload.size()) + kPrefixBytes);
  put_be(out, (sequence & 0x7FFF'FFFFU) | (keyframe ? 0x8000'0000U : 0U), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> audio_frame_bytes(std::uint8_t type,
                                            std::uint64_t pts_us,
                                            std::uint32_t sequence,
                                            std::span<const std::uint8_t> payload) {
  auto out =
      audio_header_bytes(type, pts_us, static_cast<std::uint32_t>(payload.size()) + kPrefixBytes);
  put_be(out, sequence, 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<AccessUnit> split_access_units(std::span<const std::uint8_t> stream) {
  std::vector<AccessUnit> units;
  AccessUnit current;
  StartCode code = find_start_code(stream, 0);
  while (code.size != 0) {
    const StartCode next = find_start_code(stream, code.at + code.size);
    const std::size_t header = code.at + code.size;
    const std::uint8_t type = header < stream.size() ? (stream[header] & 0x1FU) : 0;
    if (type == 9 && !current.bytes.empty()) {
      units.push_back(std::move(current));
      current = AccessUnit{};
    }
    if (type == 5) {
      current.keyframe = true;
    }
    current.bytes.insert(current.bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(code.at),
                         stream.begin() + static_cast<std::ptrdiff_t>(next.at));
    code = next;
  }
  if (!current.bytes.empty()) {
    units.push_back(std::move(current));
  }
  return units;
}

std::expected<AacStream, std::string> split_adts(std::span<const std::uint8_t> stream) {
  static constexpr std::array<std::uint32_t, 13> kRates{
      96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  AacStream out;
  std::size_t at = 0;
  while (at + 7 <= stream.size()) {
    const auto* h = stream.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xF0U) != 0xF0U) {
      return std::unexpected("no ADTS sync word at byte " + std::to_string(at));
    }
    const bool no_crc = (h[1] & 0x01U) != 0;
    const std::size_t frame_length =
        ((h[3] & 0x03U) << 11) | (static_cast<std::size_t>(h[4]) << 3) | (h[5] >> 5);
    const std::size_t header = no_crc ? 7 : 9;
    if (frame_length < header || at + frame_length > stream.size()) {
      break;
    }
    if (out.config.empty()) {
      const unsigned object = ((h[2] >> 6) & 0x03U) + 1;
      const unsigned rate_index = (h[2] >> 2) & 0x0FU;
      const unsigned channels = ((h[2] & 0x01U) << 2) | (h[3] >> 6);
      if (rate_index >= kRates.size()) {
        return std::unexpected("bad ADTS sample rate index");
      }
      out.sample_rate = kRates[rate_index];
      out.config = {static_cast<std::uint8_t>((object << 3) | (rate_index >> 1)),
                    static_cast<std::uint8_t>(((rate_index & 1U) << 7) | (channels << 3))};
    }
    out.frames.emplace_back(h + header, h + frame_length);
    at += frame_length;
  }
  if (out.frames.empty()) {
    return std::unexpected(std::string("no ADTS frames"));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected("cannot open " + path);
  }
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

}  // namespace velmora::scripted_phone
