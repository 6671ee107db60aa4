// The scripted phone: plays a phone's part against the receiver on loopback, from the command
// line, and reports what it saw as one JSON object per line on standard output.
//
//   scripted_phone --host 127.0.0.1 (--signaling-port P | --video-port P [--audio-port P])
//                  [--source-ip IP] [--video FILE.h264] [--audio FILE.aac] [--seconds S]
//                  [--fps F] [--no-pace] [--frames N] [--no-hello] [--until-closed]
//                  [--send TEXT]...
//
// With --signaling-port it is a whole phone: it negotiates, opens the control connection
// (greeting, HELLO with the session id), then video and audio, and streams; every control frame
// the receiver sends is reported. --until-closed waits for the receiver to close the control
// connection after streaming, then tries one more video connection and reports whether it was
// refused. Each --send is one control frame written after the HELLO's reply, in order, as a phone
// answers the receiver's status_request (a control_status with its accessibility service on).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "scripted_phone/control.h"
#include "scripted_phone/media.h"
#include "scripted_phone/negotiation.h"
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
  std::uint16_t signaling_port = 0;
  std::string source_ip;
  bool hello = true;
  bool until_closed = false;
  std::vector<std::string> sends;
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
    } else if (arg == "--signaling-port") {
      options.signaling_port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--source-ip") {
      options.source_ip = value();
    } else if (arg == "--no-hello") {
      options.hello = false;
    } else if (arg == "--until-closed") {
      options.until_closed = true;
    } else if (arg == "--send") {
      options.sends.push_back(value());
    } else {
      usage("unknown argument " + std::string(arg));
    }
  }
  if (options.video_port == 0 && options.signaling_port == 0) {
    usage("--video-port or --signaling-port is required");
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

void report(nlohmann::json line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

asio::awaitable<tcp::socket> connect_to(const Options& options, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  socket.open(tcp::v4());
  if (!options.source_ip.empty()) {
    socket.bind({asio::ip::make_address(options.source_ip), 0});
  }
  auto connecting =
      socket.async_connect({asio::ip::make_address(options.host), port}, asio::use_awaitable);
  co_await std::move(connecting);
  socket.set_option(tcp::no_delay(true));
  co_return socket;
}

// Reports every control frame until the receiver closes the connection.
asio::awaitable<void> read_control(PhoneControl& control, bool& closed) {
  for (;;) {
    auto reading = control.read(std::chrono::hours(1));
    auto frame = co_await std::move(reading);
    if (!frame) {
      if (frame.error().starts_with("closed")) {
        closed = true;
        report({{"event", "control_closed"}});
        co_return;
      }
      continue;
    }
    report({{"event", "control"}, {"text", *frame}});
  }
}

asio::awaitable<void> wait_for_flag(const bool& flag, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(10));
    auto waiting = timer.async_wait(asio::use_awaitable);
    co_await std::move(waiting);
  }
}

// A fresh video connection: true when the receiver closed it without reading a frame.
asio::awaitable<bool> media_refused(const Options& options, std::uint16_t port) {
  auto connecting = connect_to(options, port);
  tcp::socket socket = co_await std::move(connecting);
  std::array<char, 1> byte{};
  auto [error, n] =
      co_await socket.async_read_some(asio::buffer(byte), asio::as_tuple(asio::use_awaitable));
  co_return error == asio::error::eof || error == asio::error::connection_reset;
}

asio::awaitable<int> run_session(const Options& options, const StreamPlan& plan) {
  HttpPeer peer;
  peer.host = options.host;
  peer.port = options.signaling_port;
  peer.source_ip = options.source_ip;
  auto negotiated = negotiate(peer, negotiation_body(NegotiationOffer{}));
  if (!negotiated) {
    report({{"event", "negotiation_failed"}, {"error", negotiated.error()}});
    co_return 1;
  }
  report({{"event", "negotiated"},
          {"body", negotiated->reply},
          {"sessionId", negotiated->session_id}});
  auto connecting = connect_to(options, negotiated->control_port);
  PhoneControl control(co_await std::move(connecting));
  auto greeting_read = control.read();
  auto greeting = co_await std::move(greeting_read);
  if (!greeting) {
    report({{"event", "control_failed"}, {"error", greeting.error()}});
    co_return 1;
  }
  report({{"event", "greeting"}, {"text", *greeting}});
  if (options.hello) {
    auto authenticating = control.authenticate(negotiated->session_id);
    auto reply = co_await std::move(authenticating);
    report({{"event", "hello_reply"}, {"text", reply ? *reply : "error: " + reply.error()}});
  }
  for (const std::string& text : options.sends) {
    auto writing = control.write(text);
    if (const bool written = co_await std::move(writing); !written) {
      report({{"event", "send_failed"}, {"text", text}});
      co_return 1;
    }
  }
  bool control_closed = false;
  asio::co_spawn(co_await asio::this_coro::executor, read_control(control, control_closed),
                 asio::detached);
  auto video_connecting = connect_to(options, negotiated->video_port);
  tcp::socket video = co_await std::move(video_connecting);
  auto audio_connecting = connect_to(options, negotiated->audio_port);
  tcp::socket audio = co_await std::move(audio_connecting);
  auto streaming = stream_media(video, &audio, plan);
  const StreamCounts counts = co_await std::move(streaming);
  report({{"event", "streamed"},
          {"video", counts.video_frames},
          {"audio", counts.audio_frames},
          {"write_failed", counts.write_failed}});
  if (options.until_closed) {
    auto waiting = wait_for_flag(control_closed, std::chrono::seconds(15));
    co_await std::move(waiting);
    if (control_closed) {
      auto probing = media_refused(options, negotiated->video_port);
      const bool refused = co_await std::move(probing);
      report({{"event", "media_after_close"}, {"refused", refused}});
    }
  }
  co_return 0;
}

asio::awaitable<int> run_media(const Options& options, const StreamPlan& plan) {
  auto video_connecting = connect_to(options, options.video_port);
  tcp::socket video = co_await std::move(video_connecting);
  std::optional<tcp::socket> audio;
  if (options.audio_port != 0) {
    auto audio_connecting = connect_to(options, options.audio_port);
    audio.emplace(co_await std::move(audio_connecting));
  }
  auto streaming = stream_media(video, audio ? &*audio : nullptr, plan);
  const StreamCounts counts = co_await std::move(streaming);
  report({{"event", "streamed"},
          {"video", counts.video_frames},
          {"audio", counts.audio_frames},
          {"write_failed", counts.write_failed}});
  co_return counts.write_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const StreamPlan plan = load_plan(options);
  asio::io_context io;
  int code = 1;
  auto body = options.signaling_port != 0 ? run_session(options, plan) : run_media(options, plan);
  asio::co_spawn(io, std::move(body), [&io, &code](std::exception_ptr failure, int result) {
    // The control reader may still wait; the phone's script is over.
    io.stop();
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
