// The receiving side of the real-peer test: a plain webrtcbin that answers the offer it is
// sent, decodes the H.264 video it receives and reports once it has decoded enough frames, then
// each decoded size that differs from the last one reported ("size"). On "pli" it asks the
// sender for a key frame as a decoder does, upstream into webrtcbin, whose RTP session sends the
// RTCP PLI/FIR; "pli" answers whether the request left.
// --frames-dir=DIR also writes the decoded pictures, five a second, as RGBx rows without padding
// at the decoded size to DIR/f000000.rgb onward (the last six kept), for tests that read the
// picture itself.
// For the glass-to-glass benchmark, after the channel argument: --clock-log=PATH (every decoded
// frame's clock code, painted by bench/glass's painter, goes to that frame log; the code's
// layout flags may follow), --udp-port=N (plain RTP on udpsrc instead of webrtcbin) and
// --latency-ms=N (the jitter buffer's latency either way).
#include <atomic>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "glass/frame_log.h"
#include "native_webrtc/peer_program.h"
#include "native_webrtc/peer_webrtc.h"

namespace velmora::testing {
namespace {

using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

// About a second of the sender's 30 fps: past the first keyframe and its followers.
constexpr int kFramesWanted = 30;

struct ReceiverOptions {
  std::string clock_log;
  glass::CodeLayout layout;
  int udp_port = 0;
  int latency_ms = -1;
  std::string frames_dir;
};

ReceiverOptions options;

int int_after(std::string_view arg, std::string_view prefix) {
  int value = -1;
  std::from_chars(arg.data() + prefix.size(), arg.data() + arg.size(), value);
  return value;
}

void parse_options(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--clock-log=")) {
      options.clock_log = arg.substr(std::string_view("--clock-log=").size());
    } else if (glass::parse_layout_flag(std::string(arg), options.layout)) {
    } else if (arg.starts_with("--udp-port=")) {
      options.udp_port = int_after(arg, "--udp-port=");
    } else if (arg.starts_with("--latency-ms=")) {
      options.latency_ms = int_after(arg, "--latency-ms=");
    } else if (arg.starts_with("--frames-dir=")) {
      options.frames_dir = arg.substr(std::string_view("--frames-dir=").size());
    }
  }
}

// The decode branch; with --clock-log it decodes as the benchmark's other readers do. With
// --frames-dir a tee feeds the picture writer too, behind a leaky queue so that writing never
// holds back the frames the reports count.
std::string branch_text() {
  const std::string counted = "fakesink name=frames signal-handoffs=true sync=false";
  const std::string decoder = options.clock_log.empty() ? "avdec_h264" : glass::kDecoderText;
  if (options.frames_dir.empty()) {
    return "rtph264depay ! " + decoder + " ! " + counted;
  }
  return "rtph264depay ! " + decoder + " ! tee name=decoded ! queue ! " + counted +
         " decoded. ! queue leaky=downstream max-size-buffers=2 ! videorate drop-only=true ! "
         "video/x-raw,framerate=5/1 ! videoconvert ! video/x-raw,format=RGBx ! multifilesink "
         "name=pictures max-files=6 sync=false async=false";
}

// The writer's location is set as a property: the folder's name never passes the parser.
void aim_pictures(GstBin* bin) {
  base::GstPtr<GstElement> pictures(gst_bin_get_by_name(bin, "pictures"));
  if (pictures) {
    const std::string location = options.frames_dir + "/f%06d.rgb";
    g_object_set(pictures.get(), "location", location.c_str(), nullptr);
  }
}

class Receiver {
public:
  explicit Receiver(int fd) : program_(fd, [this](const PeerMessage& m) { on_message(m); }) {}

  int run() {
    if (!open_clock_log()) {
      return 1;
    }
    if (options.udp_port > 0) {
      return run_plain_rtp();
    }
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("receiver"))));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    if (webrtc == nullptr) {
      program_.out().send("error", json::Value{{"message", "no webrtcbin"}});
      return 1;
    }
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    if (options.latency_ms >= 0) {
      g_object_set(webrtc, "latency", static_cast<guint>(options.latency_ms), nullptr);
    }
    gst_bin_add(GST_BIN(pipeline_.get()), webrtc);  // takes the floating reference
    webrtc_.reset(GST_ELEMENT(gst_object_ref(webrtc)));
    g_signal_connect(webrtc_.get(), "on-ice-candidate", G_CALLBACK(+local_candidate), this);
    g_signal_connect(webrtc_.get(), "pad-added", G_CALLBACK(+pad_added), this);
    return play();
  }

private:
  // Plays the pipeline and serves the channel until the test is done with it.
  int play() {
    program_.watch_errors(pipeline_.get());
    int code = 0;
    if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      program_.out().send("error", json::Value{{"message", "the receiver pipeline did not play"}});
      code = 1;
    } else {
      program_.run();
    }
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    return code;
  }

  // The front end without webrtcbin: RTP H.264 on a UDP port.
  int run_plain_rtp() {
    std::string text = "udpsrc port=" + std::to_string(options.udp_port) +
                       " caps=application/x-rtp,media=video,encoding-name=H264,payload=96,"
                       "clock-rate=90000 ! rtpjitterbuffer latency=" +
                       std::to_string(options.latency_ms >= 0 ? options.latency_ms : 200) + " ! " +
                       branch_text();
    base::GErrorPtr error;
    GstElement* pipeline = gst_parse_launch(text.c_str(), base::out_ptr(error));
    pipeline_.reset(pipeline != nullptr ? GST_ELEMENT(gst_object_ref_sink(pipeline)) : nullptr);
    if (error || !pipeline_) {
      program_.out().send("error",
                          json::Value{{"message", base::error_text(error, "no pipeline")}});
      return 1;
    }
    aim_pictures(GST_BIN(pipeline_.get()));
    base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "frames"));
    g_signal_connect(sink.get(), "handoff", G_CALLBACK(+frame_decoded), this);
    return play();
  }

  // False, with the error sent, when the frame log cannot be written.
  bool open_clock_log() {
    if (options.clock_log.empty()) {
      return true;
    }
    clock_log_ = glass::FrameLog::open(options.clock_log, options.layout);
    if (!clock_log_) {
      program_.out().send("error", json::Value{{"message", "the clock log cannot be written"}});
      return false;
    }
    return true;
  }

  void send_report() { program_.out().send("report", json::Value{{"decoded", frames_.load()}}); }

  void on_message(const PeerMessage& message) {
    if (message.kind == "offer") {
      apply_offer(message.body.value("sdp", ""));
    } else if (message.kind == "candidate") {
      add_remote_candidate(webrtc_.get(), message.body);
    } else if (message.kind == "report") {
      send_report();
    } else if (message.kind == "pli") {
      request_key_frame();
    } else if (message.kind == "quit") {
      program_.quit();
    }
  }

  void apply_offer(const std::string& text) {
    auto offer = parse_description(GST_WEBRTC_SDP_TYPE_OFFER, text);
    if (!offer) {
      program_.out().send("error", json::Value{{"message", "the offer does not parse"}});
      return;
    }
    PromisePtr set(gst_promise_new_with_change_func(+remote_set, this, nullptr));
    g_signal_emit_by_name(webrtc_.get(), "set-remote-description", offer.get(), set.get());
  }

  static void remote_set(GstPromise*, gpointer data) {
    auto* self = static_cast<Receiver*>(data);
    PromisePtr answer(gst_promise_new_with_change_func(+answer_created, self, nullptr));
    g_signal_emit_by_name(self->webrtc_.get(), "create-answer", nullptr, answer.get());
  }

  static void answer_created(GstPromise* promise, gpointer data) {
    auto* self = static_cast<Receiver*>(data);
    const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                    ? gst_promise_get_reply(promise)
                                    : nullptr;
    GstWebRTCSessionDescription* answer = nullptr;
    if (reply == nullptr || !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                               &answer, nullptr)) {
      self->program_.out().send("error", json::Value{{"message", "create-answer gave no answer"}});
      return;
    }
    DescriptionPtr owned(answer);
    PromisePtr set(gst_promise_new());
    g_signal_emit_by_name(self->webrtc_.get(), "set-local-description", answer, set.get());
    self->program_.out().send(
        "answer", json::Value{{"type", "answer"},
                              {"sdp", base::take_string(gst_sdp_message_as_text(answer->sdp))}});
  }

  static void local_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<Receiver*>(data);
    send_candidate(self->program_.out(), mline, candidate);
  }

  static bool is_video_pad(GstPad* pad) {
    base::GstCapsPtr caps{gst_pad_get_current_caps(pad)};
    if (!caps) {
      caps.reset(gst_pad_query_caps(pad, nullptr));
    }
    const GstStructure* s = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const gchar* media = s != nullptr ? gst_structure_get_string(s, "media") : nullptr;
    return media == nullptr || std::string_view(media) != "audio";
  }

  // On a streaming thread: the decode branch joins the running pipeline there.
  static void pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<Receiver*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
      return;
    }
    // A sender with sound (a browser's) also sends audio: it is drained, not decoded.
    const bool video = is_video_pad(pad);
    base::GErrorPtr error;
    GstElement* branch = gst_parse_bin_from_description(
        video ? branch_text().c_str() : "fakesink sync=false", TRUE, base::out_ptr(error));
    if (error || branch == nullptr) {
      self->program_.out().send("error",
                                json::Value{{"message", base::error_text(error, "no branch")}});
      return;
    }
    gst_bin_add(GST_BIN(self->pipeline_.get()), branch);  // takes the floating reference
    if (video) {
      aim_pictures(GST_BIN(branch));
      base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(branch), "frames"));
      g_signal_connect(sink.get(), "handoff", G_CALLBACK(+frame_decoded), self);
    }
    gst_element_sync_state_with_parent(branch);
    base::GstPtr<GstPad> branch_sink(gst_element_get_static_pad(branch, "sink"));
    if (gst_pad_link(pad, branch_sink.get()) != GST_PAD_LINK_OK) {
      self->program_.out().send("error",
                                json::Value{{"message", "the decode branch did not link"}});
      return;
    }
    if (!video) {
      return;  // key-frame requests go up the video branch only
    }
    std::lock_guard lock(self->decode_pad_lock_);
    self->decode_pad_ = std::move(branch_sink);
  }

  // What a decoder sends upstream when it wants a key frame; webrtcbin's RTP session turns it
  // into RTCP feedback to the sender.
  void request_key_frame() {
    base::GstPtr<GstPad> pad;
    {
      std::lock_guard lock(decode_pad_lock_);
      if (decode_pad_) {
        pad.reset(GST_PAD(gst_object_ref(decode_pad_.get())));
      }
    }
    bool sent = false;
    if (pad) {
      // The fields of GstVideo's upstream force-key-unit event: any time, with headers.
      GstStructure* request = gst_structure_new(
          "GstForceKeyUnit", "running-time", GST_TYPE_CLOCK_TIME, GST_CLOCK_TIME_NONE,
          "all-headers", G_TYPE_BOOLEAN, TRUE, "count", G_TYPE_UINT, 0u, nullptr);
      sent = gst_pad_push_event(pad.get(),
                                gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request)) != FALSE;
    }
    program_.out().send("pli", json::Value{{"sent", sent}});
  }

  // The first report carries the decoded size, which the sender's scaling must have given;
  // after it, each change of size is reported with the first frame that has it.
  static void frame_decoded(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
    auto* self = static_cast<Receiver*>(data);
    if (self->clock_log_) {
      base::GstCapsPtr caps{gst_pad_get_current_caps(pad)};
      self->clock_log_->record(buffer, caps.get());
    }
    const int decoded = ++self->frames_;
    if (decoded < kFramesWanted) {
      return;
    }
    int width = 0;
    int height = 0;
    if (base::GstCapsPtr caps{gst_pad_get_current_caps(pad)}) {
      const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
      gst_structure_get_int(structure, "width", &width);
      gst_structure_get_int(structure, "height", &height);
    }
    if (decoded == kFramesWanted) {
      self->reported_size_ = {width, height};
      self->program_.out().send(
          "frames", json::Value{{"decoded", kFramesWanted}, {"width", width}, {"height", height}});
    } else if (self->reported_size_ != std::pair{width, height}) {
      self->reported_size_ = {width, height};
      self->program_.out().send(
          "size", json::Value{{"decoded", decoded}, {"width", width}, {"height", height}});
    }
  }

  PeerProgram program_;
  base::GstPtr<GstElement> pipeline_;
  base::GstPtr<GstElement> webrtc_;
  std::atomic<int> frames_{0};
  // Only the sink's streaming thread reads and writes it.
  std::pair<int, int> reported_size_{0, 0};
  std::mutex decode_pad_lock_;
  base::GstPtr<GstPad> decode_pad_;
  std::unique_ptr<glass::FrameLog> clock_log_;
};

}  // namespace
}  // namespace velmora::testing

int main(int argc, char** argv) {
  velmora::testing::parse_options(argc, argv);
  return velmora::testing::run_peer_main<velmora::testing::Receiver>(argc, argv);
}
