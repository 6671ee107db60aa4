// The phone's media channels read as the receiver's readers read them: the first byte picks the
// channel (even: video, odd: audio), the rest is the connection's byte stream, cut into frames
// until it runs out or a length is refused. No frame exceeds its channel's bound, every header
// reads back as the phone wrote it, and the frame carries exactly the body after its prefix.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "receiver/media_frame.h"
#include "scripted_phone/media.h"

namespace {

namespace rx = velmora::receiver;
namespace phone = velmora::scripted_phone;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "receiver_media_frame_fuzz: %s\n", what);
  std::abort();
}

// Cuts one frame off `rest`; false once the stream has ended or the connection would close.
bool read_one(std::span<const std::uint8_t>& rest, bool video) {
  const std::size_t header_bytes = video ? rx::kVideoHeaderBytes : rx::kAudioHeaderBytes;
  if (rest.size() < header_bytes) {
    return false;
  }
  const auto header = rest.first(header_bytes);
  std::uint64_t pts_us = 0;
  std::uint32_t length = 0;
  std::uint8_t type = 0;
  if (video) {
    const auto decoded = rx::decode_video_header(header.first<rx::kVideoHeaderBytes>());
    pts_us = decoded.pts_us;
    length = decoded.length;
    const auto written = phone::video_header_bytes(pts_us, length);
    if (!std::equal(written.begin(), written.end(), header.begin(), header.end())) {
      fail("a video header does not read back as written");
    }
  } else {
    const auto decoded = rx::decode_audio_header(header.first<rx::kAudioHeaderBytes>());
    pts_us = decoded.pts_us;
    length = decoded.length;
    type = decoded.type;
    const auto written = phone::audio_header_bytes(type, pts_us, length);
    if (!std::equal(written.begin(), written.end(), header.begin(), header.end())) {
      fail("an audio header does not read back as written");
    }
  }
  const std::uint32_t bound = video ? rx::kMaxVideoFrameLength : rx::kMaxAudioFrameLength;
  const auto payload_bytes = rx::media_payload_bytes(length, bound);
  if (!payload_bytes) {
    if (length >= rx::kMediaPrefixBytes && length <= bound) {
      fail("a length within the bound was refused");
    }
    return false;
  }
  if (length > bound || *payload_bytes + rx::kMediaPrefixBytes != length) {
    fail("a length past the bound was taken, or the payload miscounted");
  }
  rest = rest.subspan(header_bytes);
  if (rest.size() < length) {
    return false;  // the connection ends inside the body: no frame
  }
  std::array<std::uint8_t, rx::kMediaPrefixBytes> prefix{};
  std::copy_n(rest.begin(), prefix.size(), prefix.begin());
  std::vector<std::uint8_t> payload(rest.begin() + rx::kMediaPrefixBytes, rest.begin() + length);
  const rx::ReceivedMediaFrame frame =
      video ? rx::video_frame({.pts_us = pts_us, .length = length}, prefix, payload)
            : rx::audio_frame({.type = type, .pts_us = pts_us, .length = length}, payload);
  if (frame.payload != payload || frame.pts_us != pts_us) {
    fail("the frame does not carry the body after its prefix");
  }
  const bool flag = video ? (prefix[0] & 0x80U) != 0 : type == rx::kAudioConfigType;
  if (frame.flag != flag) {
    fail("the frame's flag is not the key-frame bit or the configuration type");
  }
  rest = rest.subspan(length);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool video = (data[0] & 1U) == 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  while (read_one(rest, video)) {
  }
  return 0;
}
