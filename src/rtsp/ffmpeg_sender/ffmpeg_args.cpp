// Pure text building, apart from the port probe.
#include "rtsp/ffmpeg_sender/ffmpeg_args.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/os_error.h"

namespace velmora::rtsp {

namespace {

constexpr std::string_view kDefaultOutput = "rtsp://127.0.0.1:8554/live/test";
constexpr std::uint32_t kDefaultKbps = 6000;

std::uint32_t at_least_one(std::uint32_t value) {
  return value == 0 ? 1 : value;
}

// One leading "+" is allowed; anything else that is not a plain decimal gives the default.
std::uint32_t parse_kbps(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    return kDefaultKbps;
  }
  return value;
}

std::string strip_trailing_k(std::string text) {
  while (!text.empty() && text.back() == 'k') {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string ffmpeg_output_address(std::string_view rtsp_url) {
  constexpr std::string_view kPrefix = "rtsp://";
  if (!rtsp_url.starts_with(kPrefix)) {
    return std::string(kDefaultOutput);
  }
  std::string_view rest = rtsp_url.substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::string(kDefaultOutput);
  }
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash + 1);
  const auto colon = authority.rfind(':');
  std::string_view port = colon == std::string_view::npos ? "8554" : authority.substr(colon + 1);
  return "rtsp://127.0.0.1:" + std::string(port) + "/" + std::string(path);
}

std::vector<std::string> build_ffmpeg_rtsp_args(std::string_view rtsp_url,
                                                const records::MirrorConfig& config,
                                                std::optional<std::uint16_t> audio_port) {
  const std::uint32_t fps = at_least_one(config.framerate.value_or(30));
  const std::string width = std::to_string(at_least_one(config.width.value_or(1920)));
  const std::string height = std::to_string(at_least_one(config.height.value_or(1080)));
  const std::uint32_t monitor = config.monitor_index.value_or(0);
  const std::int32_t offset_x = config.crop_x.value_or(0) > 0 ? *config.crop_x : 0;
  const std::int32_t offset_y = config.crop_y.value_or(0) > 0 ? *config.crop_y : 0;
  const bool region = config.crop_w.value_or(0) != 0 && config.crop_h.value_or(0) != 0;
  const std::string fit = config.fit_mode == "fill" || config.fit_mode == "cover"
                              ? *config.fit_mode
                              : std::string("contain");
  const bool motion = config.rtsp_profile == "motion";
  const std::string bitrate = strip_trailing_k(config.bitrate.value_or("6000"));
  const std::uint32_t kbps = parse_kbps(bitrate);
  const std::uint32_t gop = at_least_one(motion ? fps / 2 : fps);
  const std::uint32_t min_keyint = at_least_one(gop / 2);
  const bool audio = audio_port.has_value() && config.audio_enabled.value_or(false);

  std::string source = "ddagrab=output_idx=" + std::to_string(monitor) +
                       ":framerate=" + std::to_string(fps) +
                       ":draw_mouse=1:output_fmt=bgra:dup_frames=1";
  if (offset_x > 0 || offset_y > 0) {
    source += ":offset_x=" + std::to_string(offset_x) + ":offset_y=" + std::to_string(offset_y);
  }
  if (region) {
    source +=
        ":video_size=" + std::to_string(*config.crop_w) + "x" + std::to_string(*config.crop_h);
  }

  std::vector<std::string> args = {"-loglevel", "info",    "-nostdin",  "-flags",
                                   "low_delay", "-fflags", "+nobuffer", "-f",
                                   "lavfi",     "-i",      source};
  if (audio) {
    args.insert(args.end(), {"-thread_queue_size", "512", "-f", "f32le", "-ar", "48000", "-ac", "2",
                             "-listen", "1", "-i", "tcp://127.0.0.1:" + std::to_string(*audio_port),
                             "-map", "0:v:0", "-map", "1:a:0"});
  }

  std::string filter = "hwdownload,format=bgra,setpts=PTS-STARTPTS,fps=" + std::to_string(fps);
  const std::string size = width + ":" + height;
  if (fit == "fill") {
    filter += ",scale=" + size;
  } else if (fit == "cover") {
    filter += ",scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size;
  } else {
    filter += ",scale=" + size + ":force_original_aspect_ratio=decrease,pad=" + size +
              ":(ow-iw)/2:(oh-ih)/2:black";
  }
  args.insert(args.end(), {"-vf",
                           filter,
                           "-c:v",
                           "libx264",
                           "-preset",
                           motion ? "ultrafast" : "veryfast",
                           "-tune",
                           "zerolatency",
                           "-pix_fmt",
                           "yuv420p",
                           "-b:v",
                           bitrate + "k",
                           "-maxrate",
                           bitrate + "k",
                           "-bufsize",
                           std::to_string(kbps) + "k",
                           "-g",
                           std::to_string(gop),
                           "-x264-params",
                           "bframes=0:scenecut=0:keyint=" + std::to_string(gop) +
                               ":min-keyint=" + std::to_string(min_keyint) +
                               ":ref=1:rc-lookahead=0:sync-lookahead=0:repeat-headers=1:aud=1"});
  if (audio) {
    args.insert(args.end(), {"-c:a", "aac", "-ar", "48000", "-b:a", "128k", "-ac", "2", "-af",
                             "asetpts=PTS-STARTPTS,aresample=async=1"});
  } else {
    args.emplace_back("-an");
  }
  args.insert(args.end(), {"-bsf:v", "dump_extra", "-fps_mode", "cfr", "-flush_packets", "1", "-f",
                           "rtsp", "-rtsp_transport", "udp", ffmpeg_output_address(rtsp_url)});
  return args;
}

std::expected<std::uint16_t, std::string> reserve_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected("Failed to reserve local TCP port for Windows audio bridge: " +
                           base::os_error_text(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("Failed to reserve local TCP port for Windows audio bridge: " +
                           base::os_error_text(err));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("Failed to read reserved local TCP port: " + base::os_error_text(err));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace velmora::rtsp
