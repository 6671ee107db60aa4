// The phone of the receiver road's benchmark: the painted screen (DISPLAY) captured and encoded
// live as the scripted phone's media is made (x264 baseline, Annex-B, a delimiter per access
// unit, a key frame every 30), each access unit written as it leaves the encoder, either to the
// receiver over its own protocol or as a plain byte stream, so both sides of the benchmark get
// the same sender.
//   velmora_glass_phone --fps=N --bitrate=KBPS (--signaling=HOST:PORT | --tcp=HOST:PORT)
// --signaling negotiates, authenticates on the control connection, opens video and audio (no
// audio is sent) and writes each unit as a phone's video frame; --tcp connects to a bare decoder
// (trying again until it listens) and writes the bare units. Prints "STREAMING" once connected;
// SIGTERM ends it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "glass/road_bench.h"
#include "scripted_phone/control.h"
#include "scripted_phone/media.h"
#include "scripted_phone/negotiation.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace velmora;

std::atomic<bool> stopping{false};

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

struct Options {
  int fps = 30;
  int bitrate_kbps = 8000;
  std::optional<Endpoint> signaling;
  std::optional<Endpoint> tcp;
};

std::optional<Endpoint> endpoint_of(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return Endpoint{text.substr(0, colon),
                  static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1)))};
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--fps=")) {
      o.fps = std::stoi(arg.substr(6));
    } else if (arg.starts_with("--bitrate=")) {
      o.bitrate_kbps = std::stoi(arg.substr(10));
    } else if (arg.starts_with("--signaling=")) {
      o.signaling = endpoint_of(arg.substr(12));
    } else if (arg.starts_with("--tcp=")) {
      o.tcp = endpoint_of(arg.substr(6));
    } else {
      std::fprintf(stderr, "phone: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return o.signaling.has_value() != o.tcp.has_value();
}

// The scripted phone's encoder settings at the benchmark's rate and bitrate.
std::string pipeline_text(const Options& o) {
  glass::StreamSettings settings;
  settings.fps = o.fps;
  return glass::bare_capture_text(settings) +
         " ! x264enc key-int-max=30 tune=zerolatency speed-preset=ultrafast bitrate=" +
         std::to_string(o.bitrate_kbps) +
         " ! video/x-h264,stream-format=byte-stream,alignment=au,profile=baseline "
         "! appsink name=units sync=false max-buffers=0";
}

tcp::socket connected(asio::io_context& io, const Endpoint& to) {
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address(to.host), to.port});
  socket.set_option(tcp::no_delay(true));
  return socket;
}

// The bare decoder is started just before the phone: tried again until it listens.
std::optional<tcp::socket> connected_when_listening(asio::io_context& io, const Endpoint& to) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && !stopping) {
    try {
      return connected(io, to);
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  return std::nullopt;
}

// Reads whatever the receiver sends on the control connection, so that it never backs up.
asio::awaitable<void> drain_control(scripted_phone::PhoneControl& control) {
  for (;;) {
    auto reading = control.read(std::chrono::hours(1));
    auto frame = co_await std::move(reading);
    if (!frame && frame.error().starts_with("closed")) {
      co_return;
    }
  }
}

// A whole phone's session up to its media connections; the control connection stays open.
struct PhoneSession {
  std::optional<scripted_phone::PhoneControl> control;
  std::optional<tcp::socket> video;
  std::optional<tcp::socket> audio;
};

std::optional<std::string>
open_session(asio::io_context& io, const Endpoint& signaling, PhoneSession& session) {
  scripted_phone::HttpPeer peer;
  peer.host = signaling.host;
  peer.port = signaling.port;
  auto negotiated = scripted_phone::negotiate(
      peer, scripted_phone::negotiation_body(scripted_phone::NegotiationOffer{}));
  if (!negotiated) {
    return "negotiation: " + negotiated.error();
  }
  session.control.emplace(connected(io, {signaling.host, negotiated->control_port}));
  auto greeted = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::optional<std::string>> {
        auto greeting_read = session.control->read();
        if (auto greeting = co_await std::move(greeting_read); !greeting) {
          co_return "greeting: " + greeting.error();
        }
        auto authenticating = session.control->authenticate(negotiated->session_id);
        if (auto reply = co_await std::move(authenticating); !reply) {
          co_return "hello: " + reply.error();
        }
        co_return std::nullopt;
      },
      asio::use_future);
  if (auto failed = greeted.get()) {
    return failed;
  }
  asio::co_spawn(io, drain_control(*session.control), asio::detached);
  session.video.emplace(connected(io, {signaling.host, negotiated->video_port}));
  session.audio.emplace(connected(io, {signaling.host, negotiated->audio_port}));
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "phone: --signaling=HOST:PORT or --tcp=HOST:PORT is needed\n");
    return 2;
  }
  std::signal(
      SIGTERM, +[](int) { stopping = true; });
  std::signal(
      SIGINT, +[](int) { stopping = true; });
  gst_init(nullptr, nullptr);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  const auto finish = [&](int code) {
    work.reset();
    io.stop();
    io_thread.join();
    return code;
  };

  PhoneSession session;
  std::optional<tcp::socket> bare;
  try {
    if (options.signaling) {
      if (auto failed = open_session(io, *options.signaling, session)) {
        std::fprintf(stderr, "phone: %s\n", failed->c_str());
        return finish(1);
      }
    } else if (bare = connected_when_listening(io, *options.tcp); !bare) {
      std::fprintf(stderr, "phone: nothing listens at %s\n", options.tcp->host.c_str());
      return finish(1);
    }
  } catch (const boost::system::system_error& error) {
    std::fprintf(stderr, "phone: %s\n", error.what());
    return finish(1);
  }

  base::GErrorPtr error;
  GstElement* launched = gst_parse_launch(pipeline_text(options).c_str(), base::out_ptr(error));
  base::GstPtr<GstElement> pipeline(launched != nullptr ? GST_ELEMENT(gst_object_ref_sink(launched))
                                                        : nullptr);
  if (error || !pipeline) {
    std::fprintf(stderr, "phone: %s\n", base::error_text(error, "no pipeline").c_str());
    return finish(1);
  }
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "units"));
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "phone: the capture did not play\n");
    return finish(1);
  }
  std::printf("STREAMING\n");
  std::fflush(stdout);

  tcp::socket& out = bare ? *bare : *session.video;
  std::uint32_t sequence = 0;
  std::uint64_t first_pts = GST_CLOCK_TIME_NONE;
  int code = 0;
  while (!stopping) {
    base::GstSamplePtr sample(
        gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 100 * GST_MSECOND));
    if (!sample) {
      if (gst_app_sink_is_eos(GST_APP_SINK(sink.get()))) {
        code = 1;
        break;
      }
      continue;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      continue;
    }
    const std::span<const std::uint8_t> unit(map.data, map.size);
    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // The phone's pts count from its first frame.
    const std::uint64_t pts = GST_BUFFER_PTS(buffer);
    if (first_pts == GST_CLOCK_TIME_NONE) {
      first_pts = pts;
    }
    boost::system::error_code failed;
    if (bare) {
      asio::write(out, asio::buffer(unit.data(), unit.size()), failed);
    } else {
      const auto frame =
          scripted_phone::video_frame_bytes((pts - first_pts) / 1000, key, sequence++, unit);
      asio::write(out, asio::buffer(frame), failed);
    }
    gst_buffer_unmap(buffer, &map);
    if (failed) {
      std::fprintf(stderr, "phone: the receiver stopped reading: %s\n", failed.message().c_str());
      code = 1;
      break;
    }
  }
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return finish(code);
}
