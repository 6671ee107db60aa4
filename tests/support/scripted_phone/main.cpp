// The scripted phone: plays a phone's part against the receiver on loopback, from the command
// line, and reports what it saw as one JSON object per line on standard output.
//
//   scripted_phone --host 127.0.0.1 --video-port P [--audio-port P] [--video FILE.h264]
//                  [--audio FILE.aac] [--seconds S] [--fps F] [--no-pace] [--frames N]
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "scripted_phone/media.h"
#include "scripted_phone/streamer.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace velmora::scripted_phone;

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t video_port = 0;
  std::uint16_t audio_port = 0;
  std::string video_file;
  std::string audio_file;
  double seconds = 10.0;
  double fps = 30.0;
  bool paced = true;
  std::uint64_t frames = 0;
};

[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr, "scripted_phone: %.*s\n", static_cast<int>(problem.size()), problem.data());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage(std::string(arg) + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--host") {
      options.host = value();
    } else if (arg == "--video-port") {
      options.video_port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--audio-port") {
      options.audio_port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--video") {
      options.video_file = value();
    } else if (arg == "--audio") {
      options.audio_file = value();
    } else if (arg == "--seconds") {
      options.seconds = std::stod(value());
    } else if (arg == "--fps") {
      options.fps = std::stod(value());
    } else if (arg == "--frames") {
      options.frames = std::stoull(value());
    } else if (arg == "--no-pace") {
      options.paced = false;
    } else {
      usage("unknown argument " + std::string(arg));
    }
  }
  if (options.video_port == 0) {
    usage("--video-port is required");
  }
  return options;
}

StreamPlan load_plan(const Options& options) {
  StreamPlan plan;
  plan.fps = options.fps;
  plan.paced = options.paced;
  plan.max_video_frames = options.frames;
  plan.duration = std::chrono::milliseconds(static_cast<long>(options.seconds * 1000));
  if (!options.video_file.empty()) {
    auto bytes = read_file_bytes(options.video_file);
    if (!bytes) {
      usage(bytes.error());
    }
    plan.video = split_access_units(*bytes);
  }
  if (!options.audio_file.empty()) {
    auto bytes = read_file_bytes(options.audio_file);
    if (!bytes) {
      usage(bytes.error());
    }
    auto aac = split_adts(*bytes);
    if (!aac) {
      usage(aac.error());
    }
    plan.audio = std::move(*aac);
  }
  return plan;
}

asio::awaitable<int> run(const Options& options, const StreamPlan& plan) {
  auto executor = co_await asio::this_coro::executor;
  const auto address = asio::ip::make_address(options.host);
  tcp::socket video(executor);
  co_await video.async_connect({address, options.video_port}, asio::use_awaitable);
  video.set_option(tcp::no_delay(true));
  std::optional<tcp::socket> audio;
  if (options.audio_port != 0) {
    audio.emplace(executor);
    co_await audio->async_connect({address, options.audio_port}, asio::use_awaitable);
  }
  const StreamCounts counts = co_await stream_media(video, audio ? &*audio : nullptr, plan);
  std::printf("{\"audio\":%llu,\"event\":\"streamed\",\"video\":%llu,\"write_failed\":%s}\n",
              static_cast<unsigned long long>(counts.audio_frames),
              static_cast<unsigned long long>(counts.video_frames),
              counts.write_failed ? "true" : "false");
  std::fflush(stdout);
  co_return counts.write_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const StreamPlan plan = load_plan(options);
  asio::io_context io;
  int code = 1;
  asio::co_spawn(io, run(options, plan), [&code](std::exception_ptr failure, int result) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted_phone: %s\n", error.what());
      }
      code = 1;
      return;
    }
    code = result;
  });
  io.run();
  return code;
}
