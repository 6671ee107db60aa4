// The session record the sender keeps for diagnosis (current session while one runs, the last
// one after it ended), the operations that write it, and the "native-webrtc-debug" event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/json/value.h"
#include "records/records/launch_recommendation.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// The record types are the ones the debug snapshot file is written from.
using records::NativeWebRTCEvent;
using records::NegotiationTimeline;

inline constexpr std::size_t kRecentEventLimit = 240;
inline constexpr std::string_view kConfigLockErrorText = "Failed to lock Native WebRTC config";

// Written as JSON in this field order, absent values as null.
struct NativeWebRTCDebugSnapshot {
  std::optional<std::string> generated_at;
  std::optional<std::string> session_id;
  bool running = false;
  std::optional<records::NativeWebRTCConfig> config;
  std::optional<json::Value> bundled_gstreamer;
  std::optional<json::Value> host_fingerprint;
  std::optional<json::Value> monitor_inventory;
  std::optional<json::Value> available_encoders;
  std::optional<std::string> selected_encoder;
  std::optional<json::Value> encoder_details;
  std::optional<std::string> capture_src;
  std::optional<std::string> video_fit_segment;
  std::optional<std::string> video_queue_segment;
  std::optional<std::string> rtp_queue_segment;
  std::optional<std::string> audio_chain;
  std::optional<std::string> pipeline_str;
  bool low_latency_mode = false;
  std::optional<json::Value> last_layout;
  NegotiationTimeline negotiation;
  std::optional<std::string> last_error;
  std::optional<std::string> last_stop_reason;
  std::optional<std::string> stopped_at;
  std::vector<NativeWebRTCEvent> recent_events;  // oldest first
};

// What the session start knows once its pipeline plays.
struct SessionStartFacts {
  std::string session_id;
  records::NativeWebRTCConfig config;
  json::Value gstreamer_runtime;
  json::Value gstreamer_debug;
  json::Value host_fingerprint;
  json::Value monitor_inventory;
  json::Value available_encoders;
  std::string selected_encoder;
  json::Value encoder_details;
  std::string capture_src;
  std::string video_fit_segment;
  std::string video_queue_segment;
  std::string rtp_queue_segment;
  std::optional<std::string> audio_chain;
  std::string pipeline_str;
  bool low_latency_mode = false;
  json::Value layout;
};

// Each takes the record lock alone, changes the fields named, sets `generated_at` last and
// returns. With the lock poisoned they change nothing and say nothing. Any thread.
void reset_session_record(NativeWebRTCState& state,
                          const std::string& session_id,
                          const records::NativeWebRTCConfig& config);
void store_session_start_snapshot(NativeWebRTCState& state, SessionStartFacts facts);
// The record still names `session_id` as running. Timed tasks end on this, not on the start
// gate, which a start holds until it answers.
bool session_is_current(NativeWebRTCState& state, const std::string& session_id);
void push_recent_event(NativeWebRTCState& state,
                       std::string stage,
                       std::string message,
                       json::Value data);
// The error fields under one hold of the lock, then the event under another.
void record_session_error(NativeWebRTCState& state,
                          std::string stage,
                          std::string error,
                          json::Value data);
void note_negotiation_needed(NativeWebRTCState& state);
void note_local_candidate(NativeWebRTCState& state, std::optional<std::string> candidate_type);
void note_remote_candidate(NativeWebRTCState& state, std::optional<std::string> candidate_type);
void note_answer_applied(NativeWebRTCState& state);
void note_window_geometry_layout(NativeWebRTCState& state,
                                 json::Value layout,
                                 std::uint32_t source_width,
                                 std::uint32_t source_height);
void note_resolution_layout(NativeWebRTCState& state,
                            json::Value layout,
                            std::uint32_t width,
                            std::uint32_t height);
void note_fit_mode_layout(NativeWebRTCState& state, json::Value layout, std::string fit_mode);
void mark_session_stopped(NativeWebRTCState& state);

// The failure of an operation that found the config lock poisoned (the lock is already
// released: a poisoned PoisonMutex hands out no guard).
std::string config_lock_error();

// Pushes "native-webrtc-debug" {hypothesisId, location, msg, data} to the page; a failed
// emission is ignored.
void emit_native_webrtc_debug(NativeWebRTCState& state,
                              std::string_view hypothesis_id,
                              std::string_view location,
                              std::string_view message,
                              json::Value data);

}  // namespace velmora::native_webrtc

VELMORA_JSON_RECORD(velmora::native_webrtc::NativeWebRTCDebugSnapshot,
                    field("generated_at", &R::generated_at),
                    field("session_id", &R::session_id),
                    field("running", &R::running),
                    field("config", &R::config),
                    field("bundled_gstreamer", &R::bundled_gstreamer),
                    field("host_fingerprint", &R::host_fingerprint),
                    field("monitor_inventory", &R::monitor_inventory),
                    field("available_encoders", &R::available_encoders),
                    field("selected_encoder", &R::selected_encoder),
                    field("encoder_details", &R::encoder_details),
                    field("capture_src", &R::capture_src),
                    field("video_fit_segment", &R::video_fit_segment),
                    field("video_queue_segment", &R::video_queue_segment),
                    field("rtp_queue_segment", &R::rtp_queue_segment),
                    field("audio_chain", &R::audio_chain),
                    field("pipeline_str", &R::pipeline_str),
                    field("low_latency_mode", &R::low_latency_mode),
                    field("last_layout", &R::last_layout),
                    field("negotiation", &R::negotiation),
                    field("last_error", &R::last_error),
                    field("last_stop_reason", &R::last_stop_reason),
                    field("stopped_at", &R::stopped_at),
                    field("recent_events", &R::recent_events));
