// The television's control lines as the direct sender's readers take them: a TCP byte stream
// of length-prefixed frames, or datagrams. Nothing may crash, and all the computer queues in
// answer is one "PONG|t=<the probe's text>|pt=<digits>" per timed probe and VIDEO_CONFIG lines
// of decimal fields; the session controller's bitrate stays under its ceiling.
//
// Input: a flag byte (bit 0: datagrams split at line feeds rather than a stream of frames;
// bits 1-7: how far the controller's clock moves per line, in 50 ms steps), then the bytes.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/null_sink.h>

#include "base/utf8.h"
#include "direct_stream/abr_controller.h"
#include "direct_stream/control_lines.h"
#include "direct_stream/detail/frame_queue_impl.h"
#include "direct_stream/session_records.h"
#include "direct_stream/tv_control.h"
#include "logging/logging.h"

VELMORA_DIRECT_QUEUE_INSTANTIATE(std::string);

namespace {

namespace ds = velmora::direct_stream;

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "VIDEO_CONFIG|width=…|height=…|fps=…|targetFps=…|bitrateKbps=…|maxBitrateKbps=…|playMode=…"
// with the two bitrates equal.
bool is_video_config(std::string_view line) {
  constexpr std::string_view kKeys[] = {
      "width=", "height=", "fps=", "targetFps=", "bitrateKbps=", "maxBitrateKbps="};
  constexpr std::string_view kHead = "VIDEO_CONFIG|";
  constexpr std::string_view kTail = "|playMode=low_latency";
  if (!line.starts_with(kHead) || !line.ends_with(kTail)) {
    return false;
  }
  line.remove_prefix(kHead.size());
  line.remove_suffix(kTail.size());
  std::string_view values[6];
  for (int i = 0; i < 6; ++i) {
    if (!line.starts_with(kKeys[i])) {
      return false;
    }
    line.remove_prefix(kKeys[i].size());
    const auto bar = line.find('|');
    values[i] = line.substr(0, bar);
    if (!all_digits(values[i])) {
      return false;
    }
    line = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
  }
  return line.empty() && values[4] == values[5];
}

struct Session {
  explicit Session(std::chrono::milliseconds step)
      : rate(ds::new_abr_shared_state(1920, 1080, 30, 8000)),
        stats(ds::new_session_stats("fuzz", true)) {
    auto [sender, receiver] =
        ds::make_queue<std::string>(io(), ds::kControlQueueLines, ds::kControlQueueBytes);
    lines = std::make_shared<ds::ControlLineSender>(std::move(sender));
    queued = std::move(receiver);
    ds::AbrSharedState values = rate;
    values.controller = nullptr;
    ds::install_abr_controller(rate, 8000, ds::make_abr_publisher(values, lines),
                               [this, step] { return now += step; });
    drain_and_check(std::nullopt);  // the note the controller starts with queues nothing
  }

  static boost::asio::io_context& io() {
    static boost::asio::io_context context;
    return context;
  }

  // Every line queued since the last look: the probe's answer when `probe` is given, else only
  // VIDEO_CONFIG.
  void drain_and_check(const std::optional<std::string_view>& probe) {
    std::size_t pongs = 0;
    while (auto line = queued.try_receive()) {
      constexpr std::string_view kPong = "PONG|t=";
      if (probe && line->starts_with(kPong)) {
        const std::string_view rest = std::string_view(*line).substr(kPong.size());
        const auto pt = rest.rfind("|pt=");
        check(pt != std::string_view::npos && rest.substr(0, pt) == *probe &&
              all_digits(rest.substr(pt + 4)));
        ++pongs;
        continue;
      }
      check(is_video_config(*line));
    }
    check(!probe || pongs == 1);
  }

  void take(std::string_view bytes) {
    std::optional<std::string_view> probe;
    if (bytes.starts_with("PING|t=") && velmora::base::is_valid_utf8(bytes)) {
      probe = bytes.substr(7);
    }
    ds::handle_received_line(bytes, rate, *stats, *lines);
    drain_and_check(probe);
    auto slot = rate.controller->lock();
    check(slot.has_value() && **slot != nullptr);
    check((**slot)->bitrate() <= (**slot)->max_bitrate());
  }

  ds::AbrSharedState rate;
  ds::DirectSessionStatsPtr stats;
  std::shared_ptr<ds::ControlLineSender> lines;
  ds::ControlLineReceiver queued;
  std::chrono::steady_clock::time_point now{};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::logging::install_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()},
                                  spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool datagrams = (data[0] & 1) != 0;
  Session session(std::chrono::milliseconds(50 * (data[0] >> 1)));
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (datagrams) {
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      session.take(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
  }
  // As the stream reader: a header, a skipped one taken as no frame, then the announced text.
  while (rest.size() >= ds::kControlHeaderBytes) {
    std::array<std::uint8_t, ds::kControlHeaderBytes> header{};
    for (std::size_t i = 0; i < header.size(); ++i) {
      header[i] = static_cast<std::uint8_t>(rest[i]);
    }
    rest.remove_prefix(header.size());
    const std::optional<std::uint32_t> length = ds::control_frame_length(header);
    if (!length) {
      continue;
    }
    if (*length > rest.size()) {
      break;  // the connection ended inside the frame
    }
    session.take(rest.substr(0, *length));
    rest.remove_prefix(*length);
  }
  return 0;
}
