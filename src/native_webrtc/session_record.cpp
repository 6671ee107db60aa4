// The record operations: one hold of the record lock each, `generated_at` set last.
#include "native_webrtc/session_record.h"

#include <exception>
#include <utility>

#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

// Runs `change` under the record lock and stamps the record; a poisoned lock skips both.
template <class F>
void update_record(NativeWebRTCState& state, F&& change) {
  auto record = state.debug_snapshot.lock();
  if (!record) {
    return;
  }
  change(**record);
  (*record)->generated_at = now_text(state);
}

// A new layout, and the record's config (when it has one) adjusted to it.
template <class F>
void note_layout(NativeWebRTCState& state, json::Value layout, F adjust_config) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.last_layout = std::move(layout);
    if (r.config) {
      adjust_config(*r.config);
    }
  });
}

}  // namespace

void reset_session_record(NativeWebRTCState& state,
                          const std::string& session_id,
                          const records::NativeWebRTCConfig& config) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r = NativeWebRTCDebugSnapshot{};
    r.session_id = session_id;
    r.config = config;
    r.running = true;
  });
}

void store_session_start_snapshot(NativeWebRTCState& state, SessionStartFacts facts) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    NativeWebRTCDebugSnapshot next;
    next.session_id = std::move(facts.session_id);
    next.running = true;
    next.config = std::move(facts.config);
    next.bundled_gstreamer = json::Value{{"runtime", std::move(facts.gstreamer_runtime)},
                                         {"debug", std::move(facts.gstreamer_debug)}};
    next.host_fingerprint = std::move(facts.host_fingerprint);
    next.monitor_inventory = std::move(facts.monitor_inventory);
    next.available_encoders = std::move(facts.available_encoders);
    next.selected_encoder = std::move(facts.selected_encoder);
    next.encoder_details = std::move(facts.encoder_details);
    next.capture_src = std::move(facts.capture_src);
    next.video_fit_segment = std::move(facts.video_fit_segment);
    next.video_queue_segment = std::move(facts.video_queue_segment);
    next.rtp_queue_segment = std::move(facts.rtp_queue_segment);
    next.audio_chain = std::move(facts.audio_chain);
    next.pipeline_str = std::move(facts.pipeline_str);
    next.low_latency_mode = facts.low_latency_mode;
    next.last_layout = std::move(facts.layout);
    // What happened before the pipeline played stays with the session.
    next.recent_events = std::move(r.recent_events);
    next.negotiation = std::move(r.negotiation);
    next.last_error = std::move(r.last_error);
    next.last_stop_reason = std::move(r.last_stop_reason);
    next.stopped_at = std::move(r.stopped_at);
    r = std::move(next);
  });
}

bool session_is_current(NativeWebRTCState& state, const std::string& session_id) {
  auto record = state.debug_snapshot.lock();
  return record && (*record)->running && (*record)->session_id == session_id;
}

void push_recent_event(NativeWebRTCState& state,
                       std::string stage,
                       std::string message,
                       json::Value data) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.recent_events.push_back(
        {now_text(state), std::move(stage), std::move(message), std::move(data)});
    if (r.recent_events.size() > kRecentEventLimit) {
      auto excess = static_cast<std::ptrdiff_t>(r.recent_events.size() - kRecentEventLimit);
      r.recent_events.erase(r.recent_events.begin(), r.recent_events.begin() + excess);
    }
  });
}

void record_session_error(NativeWebRTCState& state,
                          std::string stage,
                          std::string error,
                          json::Value data) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.last_error = error;
    r.running = false;
  });
  push_recent_event(state, std::move(stage), std::move(error), std::move(data));
}

void note_negotiation_needed(NativeWebRTCState& state) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.negotiation.negotiation_needed_count += 1;
    r.negotiation.negotiation_needed_at = now_text(state);
  });
}

void note_local_candidate(NativeWebRTCState& state, std::optional<std::string> candidate_type) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.negotiation.local_candidates_emitted += 1;
    r.negotiation.last_local_candidate_type = std::move(candidate_type);
  });
}

void note_remote_candidate(NativeWebRTCState& state, std::optional<std::string> candidate_type) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.negotiation.remote_candidates_received += 1;
    r.negotiation.last_remote_candidate_type = std::move(candidate_type);
  });
}

void note_answer_applied(NativeWebRTCState& state) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.negotiation.answer_received_at = now_text(state);
    r.negotiation.remote_description_set_at = now_text(state);
  });
}

void note_window_geometry_layout(NativeWebRTCState& state,
                                 json::Value layout,
                                 std::uint32_t source_width,
                                 std::uint32_t source_height) {
  note_layout(state, std::move(layout), [&](records::NativeWebRTCConfig& c) {
    c.source_width = source_width;
    c.source_height = source_height;
  });
}

void note_resolution_layout(NativeWebRTCState& state,
                            json::Value layout,
                            std::uint32_t width,
                            std::uint32_t height) {
  note_layout(state, std::move(layout), [&](records::NativeWebRTCConfig& c) {
    c.width = width;
    c.height = height;
  });
}

void note_fit_mode_layout(NativeWebRTCState& state, json::Value layout, std::string fit_mode) {
  note_layout(state, std::move(layout),
              [&](records::NativeWebRTCConfig& c) { c.fit_mode = std::move(fit_mode); });
}

void mark_session_stopped(NativeWebRTCState& state) {
  update_record(state, [&](NativeWebRTCDebugSnapshot& r) {
    r.running = false;
    r.stopped_at = now_text(state);
    r.last_stop_reason = "stop_native_webrtc";
  });
}

std::string config_lock_error() {
  return std::string(kConfigLockErrorText);
}

void emit_native_webrtc_debug(NativeWebRTCState& state,
                              std::string_view hypothesis_id,
                              std::string_view location,
                              std::string_view message,
                              json::Value data) {
  if (!state.deps.emit) {
    return;
  }
  json::Value payload{{"hypothesisId", hypothesis_id},
                      {"location", location},
                      {"msg", message},
                      {"data", std::move(data)}};
  try {
    state.deps.emit("native-webrtc-debug", payload);
  } catch (const std::exception&) {
    // The page may be gone; the step goes on without it.
  }
}

}  // namespace velmora::native_webrtc
