#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/gstreamer_pipeline/keyframe_scan.h"
#include "receiver/gstreamer_pipeline/media_input.h"

namespace velmora::receiver {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A NAL unit behind a four-byte start code, padded with payload bytes.
Bytes nal(std::uint8_t header, std::size_t payload = 4) {
  Bytes out{0, 0, 0, 1, header};
  out.insert(out.end(), payload, 0xAB);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Filler bytes that hold no start code, then a start code of `code_length` bytes at `at`.
Bytes start_code_at(std::size_t at, std::size_t code_length, std::uint8_t header) {
  Bytes out(at, 0x11);
  for (std::size_t i = 0; i + 1 < code_length; ++i) {
    out.push_back(0);
  }
  out.push_back(1);
  out.push_back(header);
  out.insert(out.end(), 16, 0x22);
  return out;
}

struct ScanCase {
  std::string name;
  Bytes frame;
  bool key;
};

TEST(KeyFrameScan, ReadsTheFirstUnitsOfTheWindow) {
  const std::vector<ScanCase> cases = {
      {"idr_first", nal(0x65), true},
      {"idr_three_byte_start_code", Bytes{0, 0, 1, 0x65, 0x88}, true},
      {"sps_then_idr", join({nal(0x67, 10), nal(0x65)}), true},
      {"two_sps_then_idr", join({nal(0x67), nal(0x27), nal(0x65)}), true},
      {"sps_pps_idr_pps_ends_scan", join({nal(0x67, 10), nal(0x68, 4), nal(0x65)}), false},
      {"aud_first", join({nal(0x09, 1), nal(0x67), nal(0x68), nal(0x65)}), false},
      {"sei_first", join({nal(0x06), nal(0x65)}), false},
      {"non_idr_slice", nal(0x41), false},
      {"four_bytes", Bytes{0, 0, 1, 0x65}, false},
      {"empty", Bytes{}, false},
      {"no_start_code", Bytes(64, 0x33), false},
      {"sps_filling_the_window", join({nal(0x67, 80), nal(0x65)}), false},
      {"start_code_at_59_header_at_62", start_code_at(59, 3, 0x65), true},
      {"long_start_code_at_59_header_at_63", start_code_at(59, 4, 0x65), true},
      {"start_code_at_60_not_examined", start_code_at(60, 3, 0x65), false},
      {"start_code_at_61", start_code_at(61, 3, 0x65), false},
      {"header_beyond_short_frame", Bytes{0x11, 0, 0, 0, 1}, false},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scan_says_key_frame(c.frame), c.key) << c.name;
  }
}

TEST(KeyFrameScan, TheSenderFlagMakesAKeyFrameWhateverTheScanSays) {
  // Our own sender and many phones open every access unit with AUD and SPS+PPS.
  const Bytes aud_sps_pps_idr = join({nal(0x09, 1), nal(0x67), nal(0x68), nal(0x65)});
  EXPECT_FALSE(is_key_frame(aud_sps_pps_idr, false));
  EXPECT_TRUE(is_key_frame(aud_sps_pps_idr, true));
  EXPECT_TRUE(is_key_frame(nal(0x65), false));
  EXPECT_FALSE(is_key_frame(nal(0x41), false));
}

}  // namespace
}  // namespace velmora::receiver
