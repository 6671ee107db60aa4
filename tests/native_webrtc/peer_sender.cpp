// The sending side of the real-peer test: a sender pipeline from the native WebRTC blocks
// (encoder choice, the state's webrtcbin, the once-per-session offer request), its offer and
// candidates out over the channel, the answer and remote candidates in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "native_webrtc/encoder.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/peer_program.h"
#include "native_webrtc/peer_webrtc.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {
namespace {

using testing::add_remote_candidate;
using testing::parse_description;
using testing::PeerMessage;
using testing::PeerProgram;
using testing::send_candidate;
using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

// The session's fallback waits this long for on-negotiation-needed.
constexpr auto kNegotiationTimeout = std::chrono::milliseconds(800);

records::NativeWebRTCConfig sender_config() {
  records::NativeWebRTCConfig config;
  config.device_id = "peer-test";
  config.width = 320;
  config.height = 240;
  config.framerate = 30;
  config.bitrate_kbps = 1500;
  config.preferred_encoder = "auto";
  return config;
}

// The webrtcbin texts of the pipeline-state record, read as that record reads them.
class Sender {
public:
  explicit Sender(int fd)
      : program_(fd, [this](const PeerMessage& m) { on_message(m); }), state_(deps()) {}

  int run() {
    auto config = sender_config();
    auto choice = select_video_encoder(gst_registry_get(), config, "constrained-baseline");
    if (!choice) {
      program_.out().send("error", json::Value{{"message", choice.error()}});
      return 1;
    }
    reset_session_record(state_, "peer-test-session", config);
    std::string launch = "videotestsrc is-live=true pattern=ball ! "
                         "video/x-raw,width=320,height=240,framerate=30/1 ! videoconvert ! " +
                         choice->element +
                         " ! rtph264pay config-interval=-1 pt=96 ! "
                         "application/x-rtp,media=video,encoding-name=H264,payload=96 ! "
                         "webrtcbin name=webrtc bundle-policy=max-bundle";
    base::GErrorPtr error;
    base::GstPtr<GstElement> pipeline(
        GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(launch.c_str(), base::out_ptr(error)))));
    if (error || !pipeline) {
      program_.out().send("error",
                          json::Value{{"message", base::error_text(error, "no pipeline")}});
      return 1;
    }
    pipeline_ = pipeline.get();
    base::GstPtr<GstElement> webrtc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "webrtc"));
    webrtc_ = webrtc.get();
    **state_.pipeline.lock() = std::move(pipeline);
    **state_.webrtcbin.lock() = std::move(webrtc);

    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(+negotiation_needed), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(+local_candidate), this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(+state_changed), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(+state_changed), this);
    program_.watch_errors(pipeline_);

    // Armed before the pipeline plays, as the session arms its fallback.
    std::thread timer([this] { run_fallback_timer(); });
    int code = 0;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      program_.out().send("error", json::Value{{"message", "the sender pipeline did not play"}});
      code = 1;
    } else {
      program_.run();
    }
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    timer.join();
    return code;
  }

private:
  // Events go to the test as they would go to the page.
  StateDeps deps() {
    StateDeps deps;
    deps.emit = [this](const std::string& name, const json::Value& payload) {
      program_.out().send("event", json::Value{{"name", name}, {"payload", payload}});
    };
    return deps;
  }

  // Meets the signal handler so both requests go out together; alone after the timeout.
  void run_fallback_timer() {
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, kNegotiationTimeout,
                        [this] { return negotiation_seen_ || stopping_; });
      timer_ready_ = true;
      stopping = stopping_;
    }
    changed_.notify_all();
    if (!stopping) {
      request("timeout:missing-negotiation-needed");
    }
  }

  void request(const std::string& reason) {
    auto webrtc = take_ref(state_.webrtcbin);
    bool started = webrtc && request_native_offer(state_, webrtc.get(), reason);
    std::lock_guard lock(mutex_);
    request_results_.push_back(json::Value{{"reason", reason}, {"started", started}});
  }

  static void negotiation_needed(GstElement*, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    note_negotiation_needed(self->state_);
    push_recent_event(self->state_, "negotiation_needed", "webrtcbin emitted on-negotiation-needed",
                      json::Value::object());
    {
      std::unique_lock lock(self->mutex_);
      self->negotiation_seen_ = true;
      self->changed_.notify_all();
      self->changed_.wait(lock, [self] { return self->timer_ready_; });
    }
    self->request("signal:on-negotiation-needed");
  }

  static void local_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    send_candidate(self->program_.out(), mline, candidate);
  }

  // webrtcbin notifies on its own threads; the states are read on the main loop (an idle
  // source always goes there, even while the loop does not run yet).
  static void state_changed(GstElement*, GParamSpec*, gpointer data) {
    g_idle_add(+check_connected, data);
  }

  static gboolean check_connected(gpointer data) {
    auto* self = static_cast<Sender*>(data);
    if (!self->connected_sent_ && is_webrtc_connected(self->pipeline_)) {
      self->connected_sent_ = true;
      auto snapshot =
          take_sender_flow_snapshot(*self->state_.sender_flow_counters, self->state_.clock);
      self->program_.out().send("connected",
                                log_pipeline_states(self->state_, self->pipeline_, self->webrtc_,
                                                    false, snapshot, std::nullopt));
    }
    return G_SOURCE_REMOVE;
  }

  void on_message(const PeerMessage& message) {
    if (message.kind == "answer") {
      apply_answer(message.body.value("sdp", ""));
    } else if (message.kind == "candidate") {
      add_remote_candidate(webrtc_, message.body);
    } else if (message.kind == "report") {
      program_.out().send("report", report());
    } else if (message.kind == "quit") {
      program_.quit();
    }
  }

  void apply_answer(const std::string& text) {
    auto answer = parse_description(GST_WEBRTC_SDP_TYPE_ANSWER, text);
    if (!answer) {
      program_.out().send("error", json::Value{{"message", "the answer does not parse"}});
      return;
    }
    PromisePtr done(gst_promise_new());
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer.get(), done.get());
  }

  json::Value report() {
    json::Value stages = json::Value::object();
    json::Value skips = json::Value::array();
    if (auto record = state_.debug_snapshot.lock()) {
      for (const auto& event : (*record)->recent_events) {
        stages[event.stage] = stages.value(event.stage, 0) + 1;
        if (event.stage == "offer_request_skipped") {
          skips.push_back(event.data);
        }
      }
    }
    std::lock_guard lock(mutex_);
    return json::Value{{"stages", stages},
                       {"skips", skips},
                       {"requests", request_results_},
                       {"is_webrtc_connected", is_webrtc_connected(pipeline_)},
                       {"states", pipeline_states()}};
  }

  // The state record the session logs, read as the session would.
  json::Value pipeline_states() {
    auto current = take_sender_flow_snapshot(*state_.sender_flow_counters, state_.clock);
    return log_pipeline_states(state_, pipeline_, webrtc_, false, current, std::nullopt);
  }

  PeerProgram program_;
  NativeWebRTCState state_;
  // Borrowed from the state, which holds both until it ends.
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  bool connected_sent_ = false;  // main loop only

  std::mutex mutex_;
  std::condition_variable changed_;
  bool negotiation_seen_ = false;
  bool timer_ready_ = false;
  bool stopping_ = false;
  json::Value request_results_ = json::Value::array();
};

}  // namespace
}  // namespace velmora::native_webrtc

int main(int argc, char** argv) {
  return velmora::testing::run_peer_main<velmora::native_webrtc::Sender>(argc, argv);
}
