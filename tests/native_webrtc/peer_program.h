// What the two real-peer programs share: the channel socket handed down by the test, read on
// GLib's default main loop, and the pipeline's bus errors sent back as "error" lines.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <gst/gst.h>
#include <unistd.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "native_webrtc/peer_channel.h"

namespace velmora::testing {

// The number after "--channel-fd=" in the first argument.
inline std::optional<int> channel_fd_argument(int argc, char** argv) {
  constexpr std::string_view kPrefix = "--channel-fd=";
  if (argc < 2 || !std::string_view(argv[1]).starts_with(kPrefix)) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(argv[1]).substr(kPrefix.size());
  int fd = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (ec != std::errc() || end != digits.data() + digits.size() || fd < 0) {
    return std::nullopt;
  }
  return fd;
}

// A local candidate in the form the page's event carries it.
inline void send_candidate(PeerLineWriter& out, guint mline, const gchar* candidate) {
  out.send("candidate", json::Value{{"candidate", candidate},
                                    {"sdpMLineIndex", mline},
                                    {"sdpMid", std::to_string(mline)}});
}

// Runs the default main context on the calling thread until quit() or the test closes the
// channel. Messages are handed over on that thread.
class PeerProgram {
public:
  using Handler = std::function<void(const PeerMessage&)>;

  PeerProgram(int fd, Handler on_message)
      : fd_(fd), writer_(fd), on_message_(std::move(on_message)),
        loop_(g_main_loop_new(nullptr, FALSE)) {}

  PeerLineWriter& out() { return writer_; }

  void run() {
    channel_watch_ =
        g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), +readable, this);
    g_main_loop_run(loop_.get());
    if (channel_watch_ != 0) {
      g_source_remove(channel_watch_);
    }
  }

  void quit() { g_main_loop_quit(loop_.get()); }

  // Sends the pipeline's first error to the test and stops; the test fails on it.
  void watch_errors(GstElement* pipeline) {
    base::GstBusPtr bus(gst_element_get_bus(pipeline));
    bus_watch_ = gst_bus_add_watch(bus.get(), +bus_message, this);
  }

  ~PeerProgram() {
    if (bus_watch_ != 0) {
      g_source_remove(bus_watch_);
    }
  }

private:
  static gboolean readable(int fd, GIOCondition, gpointer data) {
    auto* self = static_cast<PeerProgram*>(data);
    char buffer[8192];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      return G_SOURCE_CONTINUE;
    }
    if (n <= 0) {
      self->quit();  // the test is gone: nothing is left to answer
      self->channel_watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    self->reader_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (auto message = self->reader_.next()) {
      self->on_message_(*message);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean bus_message(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<PeerProgram*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      base::GErrorPtr error;
      base::GCharPtr debug;
      gst_message_parse_error(message, base::out_ptr(error), base::out_ptr(debug));
      self->writer_.send("error", json::Value{{"element", GST_OBJECT_NAME(message->src)},
                                              {"message", base::error_text(error, "")},
                                              {"debug", debug ? debug.get() : ""}});
      self->quit();
    }
    return G_SOURCE_CONTINUE;
  }

  int fd_;
  PeerLineWriter writer_;
  PeerLineReader reader_;
  Handler on_message_;
  base::GMainLoopPtr loop_;
  guint channel_watch_ = 0;
  guint bus_watch_ = 0;
};

// The body of both programs' main: `Peer` is made on the channel and run.
template <class Peer>
int run_peer_main(int argc, char** argv) {
  auto fd = channel_fd_argument(argc, argv);
  if (!fd) {
    std::fprintf(stderr, "usage: %s --channel-fd=N\n", argv[0]);
    return 2;
  }
  gst_init(nullptr, nullptr);
  Peer peer(*fd);
  return peer.run();
}

}  // namespace velmora::testing
