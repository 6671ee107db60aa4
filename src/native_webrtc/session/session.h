// The native sender's session: the start job (plan, records, description) that holds the
// `running` gate from entry to answer, the launch step it hands the plan to, and the bodies of
// the answer, candidate and stop commands. Every function here blocks: call it on the
// blocking pool, never on a runtime worker.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/json/value.h"
#include "records/records/gst_cache.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// What the start asks of the application around it; tests replace parts.
struct SessionDeps {
  // The runtime debug switch; the default reads the log folder's file.
  std::function<records::RuntimeDebugConfig()> runtime_debug_config;
};

SessionDeps default_session_deps();

// What the start has settled when it hands over to the launch: held for the call.
struct LaunchPlan {
  std::string pipeline_str;
  // After the strategy overrides, width and height made even.
  records::NativeWebRTCConfig effective;
  records::NativeWebRTCConfig requested;
  // The second identifier, the one the session record holds.
  std::string session_id;
  std::string selected_encoder;
  bool sender_verbose_logs = false;
  // The record of compute_fit_layout.
  json::Value layout;
  json::Value source_binding;
  std::optional<std::filesystem::path> snapshot_path;
};

// The launch and wiring: parses the plan's text, wires and plays the pipeline, stores it and
// spawns the session's tasks. `running` is the gate's value, whose lock the caller holds
// throughout; every failure clears it before recording. Defined with the launch.
std::expected<void, std::string>
launch_native_pipeline(NativeWebRTCState& state, bool& running, LaunchPlan plan);

// The whole start: refuses while a session runs, else plans, records and launches.
std::expected<void, std::string> start_native_webrtc(NativeWebRTCState& state,
                                                     const SessionDeps& deps,
                                                     records::NativeWebRTCConfig request);

// The answer command: "SDP parse error: ..." keeps the session running.
std::expected<void, std::string> set_native_webrtc_answer(NativeWebRTCState& state,
                                                          const std::string& sdp);

std::expected<void, std::string> add_native_webrtc_candidate(NativeWebRTCState& state,
                                                             const std::string& candidate,
                                                             std::int32_t sdp_m_line_index,
                                                             const std::string& sdp_mid);

// Nothing while no session runs; else the pipeline goes to NULL and the slots empty.
void stop_native_webrtc(NativeWebRTCState& state);

// The session id's shape: "<utc time>-<w>x<h>-<fps>fps-<kbps>kbps".
std::string make_session_id(const std::string& utc_now, const records::NativeWebRTCConfig& config);

// A width or height below 3 becomes 2, an odd one loses 1.
std::uint32_t make_even(std::uint32_t value);

}  // namespace velmora::native_webrtc
