// The hook commands: the test pipeline, calls by name, state members and the manual clock.
#include "native_webrtc/test_hooks.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "gst_runtime/startup.h"
#include "ipc/ipc.h"
#include "native_webrtc/adaptation_step_test_functions.h"
#include "native_webrtc/adaptation_test_functions.h"
#include "native_webrtc/bitrate_test_functions.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/encoder_test_functions.h"
#include "native_webrtc/flow_test_functions.h"
#include "native_webrtc/layout_test_functions.h"
#include "native_webrtc/recovery_test_functions.h"
#include "native_webrtc/relayout_test_functions.h"
#include "native_webrtc/runtime_probe_test_functions.h"
#include "native_webrtc/session/launch_test_functions.h"
#include "native_webrtc/session/session_test_functions.h"
#include "native_webrtc/state.h"
#include "records/json/record.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;
using ElementSlot = Locked<base::GstPtr<GstElement>>;

std::optional<GstState> state_named(const std::string& name) {
  if (name == "ready") {
    return GST_STATE_READY;
  }
  if (name == "paused") {
    return GST_STATE_PAUSED;
  }
  if (name == "playing") {
    return GST_STATE_PLAYING;
  }
  return std::nullopt;
}

std::string bus_error_text(GstElement* pipeline) {
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  base::GstMessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
  if (!message) {
    return {};
  }
  base::GErrorPtr error;
  base::GCharPtr debug;
  gst_message_parse_error(message.get(), base::out_ptr(error), base::out_ptr(debug));
  return ": " + base::error_text(error, "unknown error");
}

// Sets the state and waits for it, 5 s at most.
std::expected<void, std::string> reach_state(GstElement* pipeline, GstState target) {
  const char* name = gst_element_state_get_name(target);
  if (gst_element_set_state(pipeline, target) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(std::string("failed to set the test pipeline to ") + name +
                           bus_error_text(pipeline));
  }
  auto done = gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
  if (done == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(std::string("the test pipeline failed to reach ") + name +
                           bus_error_text(pipeline));
  }
  if (done == GST_STATE_CHANGE_ASYNC) {
    return std::unexpected(std::string("the test pipeline did not reach ") + name + " within 5 s");
  }
  return {};
}

base::GstPtr<GstElement> take_out(ElementSlot& slot) {
  auto held = slot.lock();
  return held ? std::move(**held) : nullptr;
}

void put_in(ElementSlot& slot, base::GstPtr<GstElement> element) {
  if (auto held = slot.lock()) {
    **held = std::move(element);
  }
}

Answer test_native_pipeline(NativeWebRTCState& state, const json::Value& args) {
  std::string state_text = "playing";
  if (args.contains("state")) {
    if (!args["state"].is_string()) {
      return std::unexpected(std::string("state must be ready, paused or playing"));
    }
    state_text = args["state"].get<std::string>();
  }
  auto target = state_named(state_text);
  if (!target) {
    return std::unexpected("unknown state " + state_text);
  }
  if (!args.contains("launch")) {
    auto current = take_ref(state.pipeline);
    if (!current) {
      return std::unexpected(std::string("no test pipeline"));
    }
    if (auto reached = reach_state(current.get(), *target); !reached) {
      return std::unexpected(reached.error());
    }
    return nullptr;
  }
  put_in(state.webrtcbin, nullptr);
  if (auto old = take_out(state.pipeline)) {
    gst_element_set_state(old.get(), GST_STATE_NULL);
  }
  if (args["launch"].is_null()) {
    return nullptr;
  }
  if (!args["launch"].is_string()) {
    return std::unexpected(std::string("launch must be a text or null"));
  }
  if (auto init = gst::init_gstreamer_once(); !init) {
    return std::unexpected(init.error());
  }
  base::GErrorPtr error;
  GstElement* parsed =
      gst_parse_launch(args["launch"].get<std::string>().c_str(), base::out_ptr(error));
  base::GstPtr<GstElement> top(parsed != nullptr ? GST_ELEMENT(gst_object_ref_sink(parsed))
                                                 : nullptr);
  if (error || !top) {
    return std::unexpected(base::error_text(error, "the launch text gave no element"));
  }
  if (!GST_IS_PIPELINE(top.get())) {
    base::GstPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    gst_bin_add(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(top.get())));
    top = std::move(pipeline);
  }
  if (auto reached = reach_state(top.get(), *target); !reached) {
    gst_element_set_state(top.get(), GST_STATE_NULL);
    return std::unexpected(reached.error());
  }
  put_in(state.webrtcbin,
         base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(top.get()), "webrtc")));
  put_in(state.pipeline, std::move(top));
  return nullptr;
}

Answer test_native_call(NativeWebRTCState& state,
                        const TestFunctions& functions,
                        const json::Value& args) {
  if (!args.contains("fn") || !args["fn"].is_string()) {
    return std::unexpected(std::string("fn must name a function"));
  }
  auto name = args["fn"].get<std::string>();
  auto found = functions.find(name);
  if (found == functions.end()) {
    return std::unexpected("unknown test function " + name);
  }
  json::Value call_args =
      args.contains("args") && args["args"].is_array() ? args["args"] : json::Value::array();
  return found->second(state, call_args);
}

// Leaves the member's lock poisoned: a holder fails inside it.
template <class T>
void poison(Locked<T>& member) {
  try {
    auto held = member.lock();
    if (held) {
      throw std::runtime_error("poisoned by a test");
    }
  } catch (const std::runtime_error&) {
  }
}

std::optional<Monotonic> ms_ago(NativeWebRTCState& state, const json::Value& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  return state.clock.monotonic_now() - std::chrono::milliseconds(value.get<std::uint64_t>());
}

template <class T>
std::expected<void, std::string> set_member(Locked<T>& member, T value) {
  auto held = member.lock();
  if (!held) {
    return std::unexpected(held.error());
  }
  **held = std::move(value);
  return {};
}

std::expected<void, std::string> poison_members(NativeWebRTCState& s, const json::Value& names) {
  const std::map<std::string, std::function<void()>, std::less<>> members{
      {"config",
       [&s] {
         poison(s.config);
       }},
      {"congestion_recovery",
       [&s] {
         poison(s.congestion_recovery);
       }},
      {"bitrate_adaptation",
       [&s] {
         poison(s.bitrate_adaptation);
       }},
      {"debug_snapshot",
       [&s] {
         poison(s.debug_snapshot);
       }},
      {"last_auto_recovery_at",
       [&s] {
         poison(s.last_auto_recovery_at);
       }},
      {"last_sender_flow_snapshot",
       [&s] {
         poison(s.last_sender_flow_snapshot);
       }},
      {"last_keyframe_request_at",
       [&s] {
         poison(s.last_keyframe_request_at);
       }},
      {"offer_request_in_flight",
       [&s] {
         poison(s.offer_request_in_flight);
       }},
      {"pipeline",
       [&s] {
         poison(s.pipeline);
       }},
      {"running",
       [&s] {
         poison(s.running);
       }},
      {"webrtcbin", [&s] {
         poison(s.webrtcbin);
       }}};
  if (!names.is_array()) {
    return std::unexpected(std::string("poison must be a list of member names"));
  }
  for (const auto& name : names) {
    auto found = name.is_string() ? members.find(name.get<std::string>()) : members.end();
    if (found == members.end()) {
      return std::unexpected("unknown state member " + name.dump());
    }
    found->second();
  }
  return {};
}

std::expected<void, std::string> set_counters(NativeWebRTCState& s, const json::Value& value) {
  auto snapshot = json::from_value<SenderFlowSnapshot>(value);
  if (!snapshot) {
    return std::unexpected("counters: " + snapshot.error());
  }
  auto& c = *s.sender_flow_counters;
  c.preenc_frames = snapshot->preenc_frames;
  c.preenc_bytes = snapshot->preenc_bytes;
  c.encoded_frames = snapshot->encoded_frames;
  c.encoded_bytes = snapshot->encoded_bytes;
  c.rtp_buffers = snapshot->rtp_buffers;
  c.rtp_bytes = snapshot->rtp_bytes;
  c.last_preenc_at_ms = snapshot->last_preenc_at_ms;
  c.last_encoded_at_ms = snapshot->last_encoded_at_ms;
  c.last_rtp_at_ms = snapshot->last_rtp_at_ms;
  return {};
}

std::expected<std::uint32_t, std::string> u32_value(const std::string& key, const json::Value& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) {
    return std::unexpected(key + " must be an unsigned 32-bit number");
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::expected<bool, std::string> bool_value(const std::string& key, const json::Value& v) {
  if (!v.is_boolean()) {
    return std::unexpected(key + " must be a boolean");
  }
  return v.get<bool>();
}

std::expected<std::optional<Monotonic>, std::string>
time_value(NativeWebRTCState& s, const std::string& key, const json::Value& v) {
  if (!v.is_null() && !v.is_number_unsigned()) {
    return std::unexpected(key + " must be whole milliseconds or null");
  }
  return ms_ago(s, v);
}

// A list of ages, kept oldest first.
std::expected<std::deque<Monotonic>, std::string>
times_value(NativeWebRTCState& s, const std::string& key, const json::Value& v) {
  std::deque<Monotonic> times;
  if (v.is_null()) {
    return times;
  }
  if (!v.is_array()) {
    return std::unexpected(key + " must be a list of whole milliseconds");
  }
  for (const auto& each : v) {
    auto at = time_value(s, key, each);
    if (!at || !*at) {
      return std::unexpected(key + " must be a list of whole milliseconds");
    }
    times.push_back(**at);
  }
  std::ranges::sort(times);
  return times;
}

template <class Record>
std::expected<std::optional<Record>, std::string> record_value(const std::string& key,
                                                               const json::Value& v) {
  if (v.is_null()) {
    return std::nullopt;
  }
  auto read = json::from_value<Record>(v);
  if (!read) {
    return std::unexpected(key + ": " + read.error());
  }
  return *read;
}

// Stores a read value in a field, or passes the failure on.
template <class T, class Read>
std::expected<void, std::string> store(T& field, Read read) {
  if (!read) {
    return std::unexpected(read.error());
  }
  field = std::move(*read);
  return {};
}

std::expected<void, std::string> set_bitrate_field(NativeWebRTCState& s,
                                                   BitrateAdaptationState& b,
                                                   const std::string& key,
                                                   const json::Value& v) {
  const std::map<std::string_view, std::uint32_t BitrateAdaptationState::*> counts{
      {"requested_bitrate_kbps", &BitrateAdaptationState::requested_bitrate_kbps},
      {"startup_bitrate_kbps", &BitrateAdaptationState::startup_bitrate_kbps},
      {"requested_width", &BitrateAdaptationState::requested_width},
      {"requested_height", &BitrateAdaptationState::requested_height},
      {"startup_width", &BitrateAdaptationState::startup_width},
      {"startup_height", &BitrateAdaptationState::startup_height},
      {"current_width", &BitrateAdaptationState::current_width},
      {"current_height", &BitrateAdaptationState::current_height},
      {"learned_ceiling_kbps", &BitrateAdaptationState::learned_ceiling_kbps},
      {"max_allowed_bitrate_kbps", &BitrateAdaptationState::max_allowed_bitrate_kbps},
      {"floor_bitrate_kbps", &BitrateAdaptationState::floor_bitrate_kbps},
      {"current_max_bitrate_kbps", &BitrateAdaptationState::current_max_bitrate_kbps}};
  const std::map<std::string_view, std::optional<Monotonic> BitrateAdaptationState::*> times{
      {"last_adjusted_ms_ago", &BitrateAdaptationState::last_adjusted_at},
      {"last_downshift_ms_ago", &BitrateAdaptationState::last_downshift_at},
      {"last_upshift_ms_ago", &BitrateAdaptationState::last_upshift_at},
      {"last_minute_telemetry_ms_ago", &BitrateAdaptationState::last_minute_telemetry_at},
      {"stable_for_ms", &BitrateAdaptationState::stable_since},
      {"last_receiver_issue_ms_ago", &BitrateAdaptationState::last_receiver_issue_at}};
  if (auto count = counts.find(key); count != counts.end()) {
    return store(b.*(count->second), u32_value(key, v));
  }
  if (auto time = times.find(key); time != times.end()) {
    return store(b.*(time->second), time_value(s, key, v));
  }
  if (key == "recent_receiver_issues_ms_ago") {
    return store(b.recent_receiver_issues, times_value(s, key, v));
  }
  if (key == "latest_stats") {
    return store(b.latest_stats, record_value<RtpStatsSample>(key, v));
  }
  if (key == "latest_stats_delta") {
    return store(b.latest_stats_delta, record_value<RtpStatsDelta>(key, v));
  }
  return std::unexpected("bitrate_adaptation: unknown key " + key);
}

std::expected<void, std::string> set_recovery_field(NativeWebRTCState& s,
                                                    CongestionRecoveryState& r,
                                                    const std::string& key,
                                                    const json::Value& v) {
  const std::map<std::string_view, bool CongestionRecoveryState::*> flags{
      {"active", &CongestionRecoveryState::active},
      {"waiting_for_queue_drain", &CongestionRecoveryState::waiting_for_queue_drain},
      {"pending_resync_keyframe", &CongestionRecoveryState::pending_resync_keyframe},
      {"reduced_framerate_applied", &CongestionRecoveryState::reduced_framerate_applied},
      {"escalated_framerate_applied", &CongestionRecoveryState::escalated_framerate_applied},
      {"receiver_issue_reduced_framerate_applied",
       &CongestionRecoveryState::receiver_issue_reduced_framerate_applied},
      {"receiver_issue_escalated_framerate_applied",
       &CongestionRecoveryState::receiver_issue_escalated_framerate_applied}};
  const std::map<std::string_view, std::optional<Monotonic> CongestionRecoveryState::*> times{
      {"entered_ms_ago", &CongestionRecoveryState::entered_at},
      {"last_overrun_ms_ago", &CongestionRecoveryState::last_overrun_at},
      {"last_resync_keyframe_ms_ago", &CongestionRecoveryState::last_resync_keyframe_at},
      {"last_exited_ms_ago", &CongestionRecoveryState::last_exited_at},
      {"last_status_ms_ago", &CongestionRecoveryState::last_status_at}};
  if (auto flag = flags.find(key); flag != flags.end()) {
    return store(r.*(flag->second), bool_value(key, v));
  }
  if (auto time = times.find(key); time != times.end()) {
    return store(r.*(time->second), time_value(s, key, v));
  }
  if (key == "drain_stable_ticks") {
    return store(r.drain_stable_ticks, u32_value(key, v));
  }
  if (key == "recent_overruns_ms_ago") {
    return store(r.recent_overruns, times_value(s, key, v));
  }
  if (key == "flow_first_shedding_remaining_ms") {
    if (v.is_null()) {
      r.flow_first_shedding_until.reset();
      return {};
    }
    auto ms = u32_value(key, v);
    if (!ms) {
      return std::unexpected(ms.error());
    }
    r.flow_first_shedding_until = s.clock.monotonic_now() + std::chrono::milliseconds(*ms);
    return {};
  }
  if (key == "flow_first_shedding_reason") {
    if (!v.is_null() && !v.is_string()) {
      return std::unexpected(key + " must be a text or null");
    }
    r.flow_first_shedding_reason =
        v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
    return {};
  }
  return std::unexpected("congestion_recovery: unknown key " + key);
}

// Sets the keys given on the member's current value; null starts it afresh.
template <class T, class SetField>
std::expected<void, std::string> set_group(NativeWebRTCState& s,
                                           Locked<T>& member,
                                           const std::string& name,
                                           const json::Value& value,
                                           SetField set_field) {
  if (!value.is_null() && !value.is_object()) {
    return std::unexpected(name + " must be an object or null");
  }
  auto held = member.lock();
  if (!held) {
    return std::unexpected(held.error());
  }
  if (value.is_null()) {
    **held = T{};
    return {};
  }
  T group = **held;
  for (const auto& [key, each] : value.items()) {
    if (auto set = set_field(s, group, key, each); !set) {
      return set;
    }
  }
  **held = std::move(group);
  return {};
}

std::expected<void, std::string>
set_state_member(NativeWebRTCState& s, const std::string& key, const json::Value& value) {
  if (key == "config") {
    std::optional<records::NativeWebRTCConfig> config;
    if (!value.is_null()) {
      auto read = records::deserialize_native_webrtc_config(value);
      if (!read) {
        return std::unexpected("config: " + read.error());
      }
      config = *read;
    }
    return set_member(s.config, std::move(config));
  }
  if (key == "counters") {
    return set_counters(s, value);
  }
  if (key == "bitrate_adaptation") {
    return set_group(s, s.bitrate_adaptation, key, value, set_bitrate_field);
  }
  if (key == "congestion_recovery") {
    return set_group(s, s.congestion_recovery, key, value, set_recovery_field);
  }
  if (key == "last_keyframe_request_ms_ago") {
    return set_member(s.last_keyframe_request_at, ms_ago(s, value));
  }
  if (key == "last_auto_recovery_ms_ago") {
    return set_member(s.last_auto_recovery_at, ms_ago(s, value));
  }
  if (key == "offer_request_in_flight") {
    return set_member(s.offer_request_in_flight, value.get<bool>());
  }
  if (key == "last_sender_flow_snapshot") {
    std::optional<SenderFlowSnapshot> snapshot;
    if (!value.is_null()) {
      auto read = json::from_value<SenderFlowSnapshot>(value);
      if (!read) {
        return std::unexpected("last_sender_flow_snapshot: " + read.error());
      }
      snapshot = *read;
    }
    return set_member(s.last_sender_flow_snapshot, std::move(snapshot));
  }
  if (key == "running") {
    if (!value.is_boolean()) {
      return std::unexpected(std::string("running must be a boolean"));
    }
    return set_member(s.running, value.get<bool>());
  }
  if (key == "session_id") {
    if (!value.is_null() && !value.is_string()) {
      return std::unexpected(std::string("session_id must be a text or null"));
    }
    auto record = s.debug_snapshot.lock();
    if (!record) {
      return std::unexpected(record.error());
    }
    (*record)->session_id =
        value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
    return {};
  }
  if (key == "poison") {
    return {};  // last, after the other members were set
  }
  return std::unexpected("unknown state member " + key);
}

Answer test_native_state(NativeWebRTCState& state, const json::Value& args) {
  for (const auto& [key, value] : args.items()) {
    if (auto set = set_state_member(state, key, value); !set) {
      return std::unexpected(set.error());
    }
  }
  if (args.contains("poison")) {
    if (auto poisoned = poison_members(state, args["poison"]); !poisoned) {
      return std::unexpected(poisoned.error());
    }
  }
  return nullptr;
}

Answer test_native_clock(NativeWebRTCState& state, const json::Value& args) {
  if (args.contains("advance_ms")) {
    const auto& by = args["advance_ms"];
    if (!by.is_number_unsigned()) {
      return std::unexpected(std::string("advance_ms must be a whole number of milliseconds"));
    }
    if (!state.clock.is_manual()) {
      return std::unexpected(std::string("the clock moves by itself: start with --manual-clock"));
    }
    state.clock.advance(std::chrono::milliseconds(by.get<std::uint64_t>()));
  }
  return json::Value{{"wall_ms", state.clock.unix_ms()}};
}

struct Hooks {
  std::shared_ptr<NativeWebRTCState> state;
  TestFunctions functions;

  Answer run(const std::string& cmd, const json::Value& args) const {
    if (!args.is_object()) {
      return std::unexpected(cmd + ": the arguments must be an object");
    }
    try {
      if (cmd == "test_native_pipeline") {
        return test_native_pipeline(*state, args);
      }
      if (cmd == "test_native_call") {
        return test_native_call(*state, functions, args);
      }
      if (cmd == "test_native_state") {
        return test_native_state(*state, args);
      }
      return test_native_clock(*state, args);
    } catch (const std::exception& e) {
      return std::unexpected(cmd + " failed: " + e.what());
    }
  }
};

bool is_hook(const std::string& cmd) {
  return cmd == "test_native_pipeline" || cmd == "test_native_call" || cmd == "test_native_state" ||
         cmd == "test_native_clock";
}

}  // namespace

void install_test_hooks(app::App& app, TestHookOptions options) {
  auto hooks = std::make_shared<Hooks>();
  hooks->state = app.states.native_webrtc;
  if (!hooks->state) {
    return;
  }
  if (options.manual_clock) {
    hooks->state->clock.make_manual();
  }
  add_core_test_functions(hooks->functions);
  add_encoder_test_functions(hooks->functions);
  add_flow_test_functions(hooks->functions);
  add_layout_test_functions(hooks->functions);
  add_relayout_test_functions(hooks->functions);
  add_bitrate_test_functions(hooks->functions);
  add_adaptation_test_functions(hooks->functions);
  add_adaptation_step_test_functions(hooks->functions);
  add_recovery_test_functions(hooks->functions);
  add_runtime_probe_test_functions(hooks->functions);
  add_launch_test_functions(hooks->functions);
  add_session_test_functions(hooks->functions);
  ipc::CallHandler next = ipc::installed_call_handler();
  // One after another, in the order the calls came.
  auto strand = boost::asio::make_strand(app.runtime.blocking());
  ipc::set_call_handler([hooks, next, strand](ipc::Call call, ipc::Responder responder) {
    if (!is_hook(call.cmd)) {
      if (next) {
        next(std::move(call), std::move(responder));
      } else {
        std::move(responder).fail(ipc::command_not_found_text(call.cmd));
      }
      return;
    }
    // Pipelines take seconds to change state: off the main thread.
    boost::asio::post(strand, [hooks, call = std::move(call),
                               responder = std::move(responder)]() mutable {
      const auto* given = std::get_if<json::Value>(&call.payload);
      json::Value args = given != nullptr && given->is_object() ? *given : json::Value::object();
      auto answer = hooks->run(call.cmd, args);
      if (answer) {
        std::move(responder).ok(std::move(*answer));
      } else {
        std::move(responder).fail(std::move(answer.error()));
      }
    });
  });
}

}  // namespace velmora::native_webrtc
