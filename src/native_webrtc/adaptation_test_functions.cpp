// Arguments in the operations' order as JSON; the pipeline is the test pipeline's (implicit).
#include "native_webrtc/adaptation_test_functions.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gst/webrtc/webrtc.h>

#include "native_webrtc/bitrate.h"
#include "native_webrtc/congestion_summary.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/flow_shedding.h"
#include "native_webrtc/probe_up.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;
using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

constexpr auto kConnectLimit = std::chrono::seconds(20);
// The overrun count at which the wired handler backs the bitrate off, once.
constexpr std::uint64_t kBackoffAtOverruns = 3;

std::expected<std::vector<std::string>, std::string> texts_arg(const json::Value& args,
                                                               std::size_t index) {
  auto v = value_arg(args, index);
  std::vector<std::string> texts;
  if (!v.is_array()) {
    return std::unexpected("argument " + std::to_string(index) + ": expected a list of texts");
  }
  for (const auto& each : v) {
    if (!each.is_string()) {
      return std::unexpected("argument " + std::to_string(index) + ": expected a list of texts");
    }
    texts.push_back(each.get<std::string>());
  }
  return texts;
}

std::expected<std::uint64_t, std::string> u64_field(const json::Value& object, const char* key) {
  if (!object.contains(key) || !object[key].is_number_unsigned()) {
    return std::unexpected(std::string(key) + " must be an unsigned number");
  }
  return object[key].get<std::uint64_t>();
}

// {queue_drained, preenc_frames_delta, rtp_buffers_delta, last_rtp_ms_ago}
std::expected<ProbeUpFlow, std::string> flow_arg(const json::Value& args, std::size_t index) {
  auto v = value_arg(args, index);
  if (!v.is_object() || !v.contains("queue_drained") || !v["queue_drained"].is_boolean()) {
    return std::unexpected("argument " + std::to_string(index) +
                           ": expected a flow object with queue_drained");
  }
  ProbeUpFlow flow;
  flow.queue_drained = v["queue_drained"].get<bool>();
  TRY_ARG(preenc, u64_field(v, "preenc_frames_delta"));
  TRY_ARG(rtp, u64_field(v, "rtp_buffers_delta"));
  TRY_ARG(last_rtp, u64_field(v, "last_rtp_ms_ago"));
  flow.preenc_frames_delta = *preenc;
  flow.rtp_buffers_delta = *rtp;
  flow.last_rtp_ms_ago = *last_rtp;
  return flow;
}

// What the wired overrun handler saw, oldest first.
struct OverrunLog {
  std::mutex mutex;
  json::Value reports = json::Value::array();
};

OverrunLog& overrun_log() {
  static OverrunLog log;
  return log;
}

GstElement* top_of(GstElement* element) {
  GstObject* at = GST_OBJECT(element);
  while (GST_OBJECT_PARENT(at) != nullptr) {
    at = GST_OBJECT_PARENT(at);
  }
  return GST_ELEMENT(at);
}

// On the queue's streaming thread, as the session's overrun handler runs.
void on_test_overrun(GstElement* queue, gpointer data) {
  auto& state = *static_cast<NativeWebRTCState*>(data);
  json::Value report = evaluate_flow_first_shedding(state);
  json::Value backoff = nullptr;
  if (!report.value("ignored_during_resync_grace", false) &&
      report.value("recent_overrun_count", std::uint64_t{0}) == kBackoffAtOverruns) {
    auto stepped = apply_tiered_bitrate_backoff(state, top_of(queue), "rtp_queue_overrun");
    backoff = stepped ? std::move(*stepped) : json::Value(nullptr);
  }
  auto& log = overrun_log();
  std::lock_guard lock(log.mutex);
  log.reports.push_back({{"recovery", std::move(report)}, {"backoff", std::move(backoff)}});
}

Answer wire_overrun_shedding(NativeWebRTCState& state, const json::Value&) {
  auto pipeline = take_ref(state.pipeline);
  base::GstPtr<GstElement> queue(
      pipeline ? gst_bin_get_by_name(GST_BIN(pipeline.get()), "rtp_output_queue") : nullptr);
  if (!queue) {
    return std::unexpected(std::string("the test pipeline has no rtp_output_queue"));
  }
  // The state outlives every pipeline it holds.
  g_signal_connect(queue.get(), "overrun", G_CALLBACK(+on_test_overrun), &state);
  return nullptr;
}

// --- the in-process peer ---

struct ConnectWaiter {
  std::mutex mutex;
  std::condition_variable changed;
};

void forward_candidate(GstElement*, guint mline, gchar* candidate, gpointer other) {
  g_signal_emit_by_name(other, "add-ice-candidate", mline, candidate);
}

// A candidate with its address (the fifth field) replaced: nobody answers there, so neither
// side's connectivity checks reach the other.
struct Misdirected {
  GstElement* to;  // outlives the handler: both are the test pipeline's
  std::string address;
};

void forward_misdirected(GstElement*, guint mline, gchar* candidate, gpointer data) {
  const auto& to = *static_cast<Misdirected*>(data);
  std::string text = candidate;
  std::size_t start = 0;
  for (int field = 0; field < 4 && start != std::string::npos; ++field) {
    start = text.find(' ', start);
    start = start == std::string::npos ? start : start + 1;
  }
  if (start != std::string::npos) {
    text.replace(start, text.find(' ', start) - start, to.address);
  }
  g_signal_emit_by_name(to.to, "add-ice-candidate", mline, text.c_str());
}

// On a streaming thread: each received stream ends in a sink of its own.
void link_received_pad(GstElement* peer, GstPad* pad, gpointer) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
    return;
  }
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(GST_ELEMENT_PARENT(peer)), sink);  // takes the floating reference
  gst_element_sync_state_with_parent(sink);
  base::GstPtr<GstPad> sink_pad(gst_element_get_static_pad(sink, "sink"));
  gst_pad_link(pad, sink_pad.get());
}

void notify_changed(GstElement*, GParamSpec*, gpointer data) {
  auto& waiter = **static_cast<std::shared_ptr<ConnectWaiter>*>(data);
  std::lock_guard lock(waiter.mutex);
  waiter.changed.notify_all();
}

void free_waiter(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<ConnectWaiter>*>(data);
}

// Emits a promise-taking action signal and waits for its reply.
const GstStructure* await_promise(PromisePtr& promise) {
  return gst_promise_wait(promise.get()) == GST_PROMISE_RESULT_REPLIED
             ? gst_promise_get_reply(promise.get())
             : nullptr;
}

std::expected<GstWebRTCSessionDescription*, std::string>
create_description(GstElement* element, const char* action, const char* key) {
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(element, action, nullptr, promise.get());
  const GstStructure* reply = await_promise(promise);
  GstWebRTCSessionDescription* description = nullptr;
  if (reply == nullptr ||
      !gst_structure_get(reply, key, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr)) {
    return std::unexpected(std::string(action) + " gave no " + key);
  }
  return description;
}

void set_description(GstElement* element, const char* action, GstWebRTCSessionDescription* d) {
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(element, action, d, promise.get());
  await_promise(promise);
}

std::expected<void, std::string> negotiate(GstElement* webrtc, GstElement* peer) {
  auto offer = create_description(webrtc, "create-offer", "offer");
  if (!offer) {
    return std::unexpected(offer.error());
  }
  set_description(webrtc, "set-local-description", *offer);
  set_description(peer, "set-remote-description", *offer);
  gst_webrtc_session_description_free(*offer);
  auto answer = create_description(peer, "create-answer", "answer");
  if (!answer) {
    return std::unexpected(answer.error());
  }
  set_description(peer, "set-local-description", *answer);
  set_description(webrtc, "set-remote-description", *answer);
  gst_webrtc_session_description_free(*answer);
  return {};
}

// [address]: with an address both sides' candidates point there and the pair never connects;
// the call then answers once negotiated, and the sender's checks go on failing.
Answer pair_test_peer(NativeWebRTCState& state, const json::Value& args) {
  json::Value misdirect = value_arg(args, 0);
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("no test pipeline"));
  }
  base::GstPtr<GstElement> webrtc(gst_bin_get_by_name(GST_BIN(pipeline.get()), "webrtc"));
  base::GstPtr<GstElement> peer(gst_bin_get_by_name(GST_BIN(pipeline.get()), "peer"));
  if (!webrtc || !peer) {
    return std::unexpected(std::string("the test pipeline needs webrtcbins webrtc and peer"));
  }
  // Each side's candidates go to the other; a handler goes with the element it names.
  if (misdirect.is_string()) {
    for (auto [from, to] :
         {std::pair{webrtc.get(), peer.get()}, std::pair{peer.get(), webrtc.get()}}) {
      g_signal_connect_data(
          from, "on-ice-candidate", G_CALLBACK(+forward_misdirected),
          new Misdirected{to, misdirect.get<std::string>()},
          [](gpointer data, GClosure*) { delete static_cast<Misdirected*>(data); },
          GConnectFlags(0));
    }
  } else {
    g_signal_connect_object(webrtc.get(), "on-ice-candidate", G_CALLBACK(+forward_candidate),
                            peer.get(), GConnectFlags(0));
    g_signal_connect_object(peer.get(), "on-ice-candidate", G_CALLBACK(+forward_candidate),
                            webrtc.get(), GConnectFlags(0));
  }
  g_signal_connect(peer.get(), "pad-added", G_CALLBACK(+link_received_pad), nullptr);
  auto waiter = std::make_shared<ConnectWaiter>();
  std::vector<gulong> handlers;
  for (const char* property : {"notify::ice-connection-state", "notify::connection-state"}) {
    handlers.push_back(g_signal_connect_data(webrtc.get(), property, G_CALLBACK(+notify_changed),
                                             new std::shared_ptr<ConnectWaiter>(waiter),
                                             +free_waiter, GConnectFlags(0)));
  }
  auto negotiated = negotiate(webrtc.get(), peer.get());
  bool connected = false;
  if (negotiated && !misdirect.is_string()) {
    std::unique_lock lock(waiter->mutex);
    connected = waiter->changed.wait_for(lock, kConnectLimit,
                                         [&] { return is_webrtc_connected(pipeline.get()); });
  }
  for (auto handler : handlers) {
    g_signal_handler_disconnect(webrtc.get(), handler);
  }
  if (!negotiated) {
    return std::unexpected(negotiated.error());
  }
  if (!connected && !misdirect.is_string()) {
    return std::unexpected(std::string("the peer did not connect within 20 s"));
  }
  return nullptr;
}

// --- the adaptation steps ---

void add_step_functions(TestFunctions& f) {
  f["run_bitrate_probe_up"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(flow, flow_arg(a, 0));
    auto pipeline = take_ref(s.pipeline);
    run_bitrate_probe_up(s, pipeline.get(), *flow);
    return nullptr;
  };
  f["evaluate_flow_first_shedding"] = [](NativeWebRTCState& s, const json::Value&) -> Answer {
    return evaluate_flow_first_shedding(s);
  };
  f["apply_sender_path_auto_recovery"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reasons, texts_arg(a, 1));
    TRY_ARG(streak, u32_arg(a, 2));
    TRY_ARG(escalated, bool_arg(a, 3));
    auto pipeline = take_ref(s.pipeline);
    apply_sender_path_auto_recovery(s, pipeline.get(), value_arg(a, 0), *reasons, *streak,
                                    *escalated);
    return nullptr;
  };
  f["assess_sender_congestion"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    return assess_sender_congestion(value_arg(a, 0));
  };
  f["format_congestion_summary"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(reasons, texts_arg(a, 1));
    TRY_ARG(severity, text_arg(a, 2));
    TRY_ARG(streak, u32_arg(a, 3));
    TRY_ARG(escalated, bool_arg(a, 4));
    return format_congestion_summary(value_arg(a, 0), *reasons, *severity, *streak, *escalated);
  };
}

#undef TRY_ARG

}  // namespace

void add_adaptation_test_functions(TestFunctions& functions) {
  add_step_functions(functions);
  functions["pair_test_peer"] = pair_test_peer;
  functions["wire_overrun_shedding"] = wire_overrun_shedding;
  functions["overrun_reports"] = [](NativeWebRTCState&, const json::Value&) -> Answer {
    auto& log = overrun_log();
    std::lock_guard lock(log.mutex);
    return std::exchange(log.reports, json::Value::array());
  };
}

}  // namespace velmora::native_webrtc
