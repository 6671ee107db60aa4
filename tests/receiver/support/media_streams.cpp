// The streams are encoded into a private temporary folder by gst-launch-1.0 and read back.
#include "receiver/support/media_streams.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/process.h"
#include "fakes/temp_folder.h"

namespace velmora::receiver::testing {
namespace {

std::expected<std::vector<std::uint8_t>, std::string>
run_gst_launch(const std::vector<std::string>& pipeline, const std::filesystem::path& out) {
  std::vector<std::string> argv{"gst-launch-1.0", "-q"};
  argv.insert(argv.end(), pipeline.begin(), pipeline.end());
  argv.push_back("!");
  argv.push_back("filesink");
  argv.push_back("location=" + out.string());
  base::ProcessSpec launch;
  launch.argv = argv;
  launch.stdout_mode = base::Stdio::capture;
  launch.stderr_mode = base::Stdio::capture;
  auto finished = base::run(launch, std::chrono::seconds(60));
  if (!finished) {
    return std::unexpected(finished.error());
  }
  if (finished->timed_out || finished->status.shell_code() != 0) {
    return std::unexpected("gst-launch-1.0 failed: " + finished->err + finished->out);
  }
  std::ifstream in(out, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Start code length at `i` (3 or 4), or 0.
std::size_t start_code_at(const std::vector<std::uint8_t>& s, std::size_t i) {
  if (i + 3 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
    return 3;
  }
  if (i + 4 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) {
    return 4;
  }
  return 0;
}

bool holds_idr(const std::vector<std::uint8_t>& unit) {
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (std::size_t len = start_code_at(unit, i); len != 0 && i + len < unit.size()) {
      if ((unit[i + len] & 0x1F) == 5) {
        return true;
      }
      i += len - 1;
    }
  }
  return false;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> split_access_units(const std::vector<std::uint8_t>& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    std::size_t len = start_code_at(stream, i);
    if (len == 0) {
      continue;
    }
    if (i + len < stream.size() && (stream[i + len] & 0x1F) == 9) {
      starts.push_back(i);
    }
    i += len - 1;
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

std::expected<std::vector<H264Frame>, std::string> make_h264_stream(const H264StreamOptions& o) {
  velmora::testing::TempFolder dir;
  auto bytes = run_gst_launch(
      {"videotestsrc", fmt::format("num-buffers={}", o.frames), "pattern=" + o.pattern, "!",
       fmt::format("video/x-raw,format=I420,width={},height={},framerate={}/1", o.width, o.height,
                   o.fps),
       "!", "x264enc", "tune=zerolatency", "speed-preset=ultrafast", "aud=true",
       fmt::format("key-int-max={}", o.key_interval), "!",
       "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline"},
      dir.path() / "video.h264");
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  std::vector<H264Frame> frames;
  for (auto& unit : split_access_units(*bytes)) {
    H264Frame frame;
    frame.key_frame = holds_idr(unit);
    frame.pts_us = frames.size() * 1000000ULL / static_cast<std::uint64_t>(o.fps);
    frame.data = std::move(unit);
    frames.push_back(std::move(frame));
  }
  if (frames.empty()) {
    return std::unexpected(std::string("gst-launch-1.0 made no access units"));
  }
  return frames;
}

std::expected<AacStream, std::string> make_aac_stream(const AacStreamOptions& o) {
  velmora::testing::TempFolder dir;
  auto bytes = run_gst_launch(
      {"audiotestsrc", fmt::format("num-buffers={}", o.frames), "samplesperbuffer=1024",
       fmt::format("freq={}", o.frequency), "!",
       fmt::format("audio/x-raw,format=F32LE,rate={},channels={}", o.rate, o.channels), "!",
       "avenc_aac", "!", "aacparse", "!", "audio/mpeg,mpegversion=4,stream-format=adts"},
      dir.path() / "audio.aac");
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  AacStream stream;
  stream.rate = o.rate;
  stream.channels = o.channels;
  const auto& b = *bytes;
  std::size_t i = 0;
  while (i + 7 <= b.size() && b[i] == 0xFF && (b[i + 1] & 0xF0) == 0xF0) {
    const bool has_crc = (b[i + 1] & 0x01) == 0;
    const std::size_t header = has_crc ? 9 : 7;
    const std::size_t length = ((b[i + 3] & 0x03U) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5);
    if (length < header || i + length > b.size()) {
      break;
    }
    if (stream.config.empty()) {
      // AudioSpecificConfig: object type (profile + 1), sampling index, channel configuration.
      const unsigned profile = (b[i + 2] >> 6) + 1;
      const unsigned rate_index = (b[i + 2] >> 2) & 0x0F;
      const unsigned channel_config = ((b[i + 2] & 0x01U) << 2) | (b[i + 3] >> 6);
      const unsigned asc = (profile << 11) | (rate_index << 7) | (channel_config << 3);
      stream.config = {static_cast<std::uint8_t>(asc >> 8), static_cast<std::uint8_t>(asc)};
    }
    AacFrame frame;
    frame.data.assign(b.begin() + static_cast<std::ptrdiff_t>(i + header),
                      b.begin() + static_cast<std::ptrdiff_t>(i + length));
    frame.pts_us = stream.frames.size() * 1024ULL * 1000000ULL / static_cast<std::uint64_t>(o.rate);
    stream.frames.push_back(std::move(frame));
    i += length;
  }
  if (stream.frames.empty()) {
    return std::unexpected(std::string("gst-launch-1.0 made no AAC frames"));
  }
  return stream;
}

}  // namespace velmora::receiver::testing
