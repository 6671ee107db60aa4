// The decoding end of a bare run, and of any road whose receiver hands over a plain H.264
// stream: reads the stream, decodes it and writes every decoded frame to a frame log.
//   velmora_glass_reader --log=PATH FRONT [layout flags]
// FRONT is one of --tcp-listen=PORT (an H.264 byte stream from one TCP client),
// --stream-file=PATH (a byte stream from a file or FIFO, as a television's dump),
// --udp-rtp=PORT [--latency-ms=N] (RTP H.264, payload 96, through a jitter buffer) or
// --rtsp=URL [--latency-ms=N] (played as a television plays a server's stream: rtspsrc over
// TCP, its jitter buffer at that latency), or --x-window=XID --x-display=:N --x-region=X,Y,W,H
// --x-fps=N (no stream: what a receiver presents, the window's region captured N times a second
// and read as it is shown, for roads whose far side is a window). Prints "READY" once it
// listens, has the file open, has asked for the stream or captures; SIGTERM ends it.
#include <cstdio>
#include <memory>
#include <string>

#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "glass/frame_log.h"
#include "glass/main_loop.h"

namespace {

using velmora::glass::CodeLayout;
using velmora::glass::FrameLog;

struct Options {
  std::string log;
  int tcp_port = 0;
  std::string stream_file;
  int udp_port = 0;
  std::string rtsp_url;
  int latency_ms = 50;
  // The presenting window's region, captured at x_fps.
  unsigned long x_window = 0;
  std::string x_display;
  std::string x_region;
  int x_fps = 120;
  CodeLayout layout;
};

std::string value_after(const std::string& arg, const std::string& prefix) {
  return arg.substr(prefix.size());
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--log=")) {
      o.log = value_after(arg, "--log=");
    } else if (arg.starts_with("--tcp-listen=")) {
      o.tcp_port = std::stoi(value_after(arg, "--tcp-listen="));
    } else if (arg.starts_with("--stream-file=")) {
      o.stream_file = value_after(arg, "--stream-file=");
    } else if (arg.starts_with("--udp-rtp=")) {
      o.udp_port = std::stoi(value_after(arg, "--udp-rtp="));
    } else if (arg.starts_with("--rtsp=")) {
      o.rtsp_url = value_after(arg, "--rtsp=");
    } else if (arg.starts_with("--x-window=")) {
      o.x_window = std::stoul(value_after(arg, "--x-window="), nullptr, 0);
    } else if (arg.starts_with("--x-display=")) {
      o.x_display = value_after(arg, "--x-display=");
    } else if (arg.starts_with("--x-region=")) {
      o.x_region = value_after(arg, "--x-region=");
    } else if (arg.starts_with("--x-fps=")) {
      o.x_fps = std::stoi(value_after(arg, "--x-fps="));
    } else if (arg.starts_with("--latency-ms=")) {
      o.latency_ms = std::stoi(value_after(arg, "--latency-ms="));
    } else if (!velmora::glass::parse_layout_flag(arg, o.layout)) {
      std::fprintf(stderr, "reader: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return !o.log.empty() && (o.tcp_port > 0 || !o.stream_file.empty() || o.udp_port > 0 ||
                            !o.rtsp_url.empty() || o.x_window != 0);
}

// The window's region as shown: no pointer, every capture a whole new image (damage would
// skip the unchanged ones), into the frame log's luma.
std::string window_text(const Options& o) {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  if (std::sscanf(o.x_region.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) != 4 || w < 1 || h < 1) {
    return {};
  }
  return "ximagesrc display-name=" + o.x_display + " xid=" + std::to_string(o.x_window) +
         " startx=" + std::to_string(x) + " starty=" + std::to_string(y) +
         " endx=" + std::to_string(x + w - 1) + " endy=" + std::to_string(y + h - 1) +
         " use-damage=false show-pointer=false ! video/x-raw,framerate=" + std::to_string(o.x_fps) +
         "/1 ! videoconvert ! video/x-raw,format=I420 ! " + velmora::glass::frame_sink_text();
}

// The front end's text; for a file, the descriptor it reads.
std::string front_text(const Options& o, int fd) {
  if (o.tcp_port > 0) {
    return "tcpserversrc host=0.0.0.0 port=" + std::to_string(o.tcp_port) + " ! h264parse";
  }
  if (fd >= 0) {
    return "fdsrc fd=" + std::to_string(fd) + " blocksize=65536 ! h264parse";
  }
  if (!o.rtsp_url.empty()) {
    return "rtspsrc location=" + o.rtsp_url + " latency=" + std::to_string(o.latency_ms) +
           " protocols=tcp ! rtph264depay";
  }
  return "udpsrc port=" + std::to_string(o.udp_port) +
         " caps=\"application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000\" "
         "! rtpjitterbuffer latency=" +
         std::to_string(o.latency_ms) + " ! rtph264depay";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "reader: --log=PATH and one front end are needed\n");
    return 2;
  }
  gst_init(nullptr, nullptr);
  auto log = FrameLog::open(options.log, options.layout);
  if (!log) {
    std::fprintf(stderr, "reader: cannot write %s\n", options.log.c_str());
    return 1;
  }
  int fd = -1;
  if (!options.stream_file.empty()) {
    // Opening a FIFO without O_NONBLOCK would wait for its writer; the writer may wait for us.
    fd = ::open(options.stream_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
      std::fprintf(stderr, "reader: cannot open %s\n", options.stream_file.c_str());
      return 1;
    }
  }
  const std::string text = options.x_window != 0
                               ? window_text(options)
                               : front_text(options, fd) + " ! " + velmora::glass::decode_text();
  velmora::base::GErrorPtr error;
  GstElement* launched = gst_parse_launch(text.c_str(), velmora::base::out_ptr(error));
  velmora::base::GstPtr<GstElement> pipeline(
      launched != nullptr ? GST_ELEMENT(gst_object_ref_sink(launched)) : nullptr);
  if (error || !pipeline) {
    std::fprintf(stderr, "reader: %s\n", velmora::base::error_text(error, "no pipeline").c_str());
    return 1;
  }
  velmora::base::GstPtr<GstElement> sink(
      gst_bin_get_by_name(GST_BIN(pipeline.get()), "glass_frames"));
  log->attach(sink.get());
  auto loop = velmora::glass::stoppable_main_loop();
  velmora::base::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
  gst_bus_add_signal_watch(bus.get());
  g_signal_connect(bus.get(), "message::eos", G_CALLBACK(+[](GstBus*, GstMessage*, gpointer data) {
                     g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loop.get());
  g_signal_connect(
      bus.get(), "message::error", G_CALLBACK(+[](GstBus*, GstMessage* message, gpointer data) {
        velmora::base::GErrorPtr failure;
        gst_message_parse_error(message, velmora::base::out_ptr(failure), nullptr);
        std::fprintf(stderr, "reader: %s\n", velmora::base::error_text(failure, "error").c_str());
        g_main_loop_quit(static_cast<GMainLoop*>(data));
      }),
      loop.get());
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "reader: the pipeline did not play\n");
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  g_main_loop_run(loop.get());
  gst_bus_remove_signal_watch(bus.get());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (fd >= 0) {
    ::close(fd);
  }
  return 0;
}
