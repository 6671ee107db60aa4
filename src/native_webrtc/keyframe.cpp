// The gates run in a fixed order (transport, recovery, queue, cool-down); the first that holds
// the request back names the report.
#include "native_webrtc/keyframe.h"

#include <chrono>
#include <limits>
#include <memory>
#include <string>

#include <gst/video/video.h>

#include "base/gst_next_buffer_event.h"
#include "base/gst_ptr.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::int64_t kQueueBytesLimit = 230400;
constexpr std::int64_t kQueueBytesWithBuffersLimit = 115200;
constexpr std::int64_t kQueueBuffersLimit = 192;
constexpr std::chrono::milliseconds kCooldown{5000};
constexpr const char* kDeliveredReason = "Requested downstream force-key-unit via encoder sink pad";

struct Gate {
  std::string target;
  std::string reason;
};

bool has_priority(std::string_view source) {
  return source == "receiver_issue_flow_first" || source == "recovery_flow_first" ||
         source == "frontend";
}

// A poisoned lock counts as a closed window.
bool flow_first_window_open(NativeWebRTCState& state, Monotonic now) {
  auto recovery = state.congestion_recovery.lock();
  if (!recovery) {
    return false;
  }
  const auto& until = (*recovery)->flow_first_shedding_until;
  return until && *until > now;
}

// A poisoned lock does not hold the request back: nothing says recovery is draining.
bool recovery_waits_for_drain(NativeWebRTCState& state) {
  auto recovery = state.congestion_recovery.lock();
  return recovery && (*recovery)->active && (*recovery)->waiting_for_queue_drain;
}

std::optional<Gate> busy_rtp_queue(GstElement* pipeline) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return std::nullopt;
  }
  base::GstPtr<GstElement> queue(gst_bin_get_by_name(GST_BIN(pipeline), "rtp_output_queue"));
  if (!queue) {
    return std::nullopt;
  }
  auto level = [&queue](const char* name) {
    return read_numeric_property(G_OBJECT(queue.get()), name).value_or(0);
  };
  std::int64_t time = level("current-level-time");
  std::int64_t buffers = level("current-level-buffers");
  std::int64_t bytes = level("current-level-bytes");
  if (bytes < kQueueBytesLimit &&
      !(bytes >= kQueueBytesWithBuffersLimit && buffers >= kQueueBuffersLimit)) {
    return std::nullopt;
  }
  return Gate{"suppressed_busy_rtp_queue",
              "Suppressed keyframe request because RTP queue is already congested (time=" +
                  std::to_string(time) + "ns buffers=" + std::to_string(buffers) +
                  " bytes=" + std::to_string(bytes) + ")"};
}

// A poisoned lock does not hold the request back either.
std::optional<Gate> cooling_down(NativeWebRTCState& state, Monotonic now) {
  auto last = state.last_keyframe_request_at.lock();
  if (!last || !**last) {
    return std::nullopt;
  }
  auto elapsed = std::max(now - ***last, Monotonic::duration::zero());
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >=
      std::chrono::duration_cast<std::chrono::seconds>(kCooldown)) {
    return std::nullopt;
  }
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return Gate{"suppressed_cooldown",
              "Suppressed keyframe request because cooldown is active (elapsed=" +
                  std::to_string(elapsed_ms) + "ms, cooldown=" + std::to_string(kCooldown.count()) +
                  "ms)"};
}

std::optional<Gate> held_back(NativeWebRTCState& state,
                              GstElement* pipeline,
                              std::string_view source,
                              bool ignore_queue_congestion,
                              bool ignore_cooldown,
                              bool ignore_recovery_wait,
                              Monotonic now) {
  const bool priority = has_priority(source) && flow_first_window_open(state, now);
  if (is_webrtc_failed(pipeline)) {
    return Gate{"suppressed_failed_transport",
                "Suppressed keyframe request because WebRTC transport is already failed"};
  }
  if (!ignore_recovery_wait && !priority && recovery_waits_for_drain(state)) {
    return Gate{"suppressed_recovery_waiting_for_drain",
                "Suppressed keyframe request because sender congestion recovery is waiting for "
                "RTP queue drain"};
  }
  if (!ignore_queue_congestion && !priority) {
    if (auto busy = busy_rtp_queue(pipeline)) {
      return busy;
    }
  }
  if (!ignore_cooldown && !priority) {
    return cooling_down(state, now);
  }
  return std::nullopt;
}

// The target the request reached, or "encoder_src_not_found".
std::string deliver(GstElement* pipeline) {
  std::unique_ptr<GstEvent, base::GstMiniObjectUnref> upstream(
      gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  if (pipeline != nullptr && GST_IS_BIN(pipeline)) {
    base::GstPtr<GstElement> encoder(gst_bin_get_by_name(GST_BIN(pipeline), "selected_encoder"));
    base::GstPtr<GstPad> sink(encoder ? gst_element_get_static_pad(encoder.get(), "sink")
                                      : nullptr);
    // A flushing pad (a stopped encoder) refuses the event, as a send would.
    if (sink && !GST_PAD_IS_FLUSHING(sink.get())) {
      // With the encoder's next buffer: sent from here, the serialized event waited for its
      // stream lock as long as the encoder's push blocked (a full queue at a stalled receiver,
      // the very moment a key frame is asked for), and the command with it.
      base::send_with_next_buffer(
          sink.get(), gst_video_event_new_downstream_force_key_unit(
                          GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, TRUE, 0));
      return "selected_encoder_sink_downstream";
    }
  }
  if (pipeline != nullptr && gst_element_send_event(pipeline, upstream.release()) != FALSE) {
    return "pipeline_send_event";
  }
  return "encoder_src_not_found";
}

json::Value report(bool sent, std::string target, std::string reason, std::string_view source) {
  return {{"parser_src_sent", sent},
          {"reason", std::move(reason)},
          {"request_source", std::string(source)},
          {"skipped", !sent},
          {"target", std::move(target)}};
}

}  // namespace

std::optional<std::int64_t> read_numeric_property(GObject* object, const char* name) {
  if (object == nullptr) {
    return std::nullopt;
  }
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (param == nullptr) {
    return std::nullopt;
  }
  GValue value = G_VALUE_INIT;
  g_value_init(&value, param->value_type);
  g_object_get_property(object, name, &value);
  std::optional<std::int64_t> out;
  if (G_VALUE_HOLDS_INT64(&value)) {
    out = g_value_get_int64(&value);
  } else if (G_VALUE_HOLDS_INT(&value)) {
    out = g_value_get_int(&value);
  } else if (G_VALUE_HOLDS_UINT(&value)) {
    out = g_value_get_uint(&value);
  } else if (G_VALUE_HOLDS_UINT64(&value)) {
    guint64 wide = g_value_get_uint64(&value);
    if (wide <= static_cast<guint64>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(wide);
    }
  }
  g_value_unset(&value);
  return out;
}

json::Value request_encoder_keyframe(NativeWebRTCState& state,
                                     GstElement* pipeline,
                                     std::string_view request_source,
                                     bool ignore_queue_congestion,
                                     bool ignore_cooldown,
                                     bool ignore_recovery_wait) {
  const Monotonic now = state.clock.monotonic_now();
  if (auto gate = held_back(state, pipeline, request_source, ignore_queue_congestion,
                            ignore_cooldown, ignore_recovery_wait, now)) {
    return report(false, std::move(gate->target), std::move(gate->reason), request_source);
  }
  std::string target = deliver(pipeline);
  if (target == "encoder_src_not_found") {
    return report(false, std::move(target), kDeliveredReason, request_source);
  }
  const Monotonic sent_at = state.clock.monotonic_now();
  if (auto last = state.last_keyframe_request_at.lock()) {
    **last = sent_at;
  }
  if (request_source == "recovery_resync") {
    if (auto recovery = state.congestion_recovery.lock()) {
      (*recovery)->last_resync_keyframe_at = sent_at;
    }
  }
  return report(true, std::move(target), kDeliveredReason, request_source);
}

}  // namespace velmora::native_webrtc
