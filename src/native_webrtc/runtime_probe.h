// The session's heartbeat: every 2 s on the state's clock one probe samples the flow counters,
// runs the per-tick monitor and the adaptation steps, records the runtime record when it
// changed, grades the sender path (reasons, severity, streak) and asks for statistics every
// third probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "native_webrtc/sender_flow.h"
#include "records/json/value.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::native_webrtc {

struct NativeWebRTCState;

inline constexpr std::chrono::milliseconds kRuntimeProbeInterval{2000};
inline constexpr std::uint32_t kStatsIntervalTicks = 3;

// What one task remembers between its probes; nothing else reads it. Counters saturate.
struct RuntimeProbeTaskState {
  std::uint32_t tick_count = 0;
  std::uint32_t anomaly_streak = 0;
  std::uint32_t unchanged_flow_count = 0;
  std::optional<std::string> last_runtime_text;
  std::optional<std::string> last_sender_flow_text;
  std::optional<std::string> last_reasons_text;
  std::optional<std::string> last_anomaly_signature;
  std::optional<SenderFlowSnapshot> previous_sample;
};

// The reasons the sender runtime record gives, in their fixed order; empty when it is clean.
std::vector<std::string> collect_sender_path_reasons(const json::Value& sender_runtime);

// "critical" or "warning" for a non-empty reason list.
std::string classify_sender_path_severity(const json::Value& sender_runtime,
                                          const std::vector<std::string>& reasons);

// severity|reasons|rtp_output_queue|sender_counters.activity, the members as compact JSON.
std::string sender_path_signature(const std::string& severity,
                                  const std::string& joined_reasons,
                                  const json::Value& sender_runtime);

// The anomaly step of one probe: streak, escalation, the event when the signature changed,
// and the automatic recovery at every critical probe while `pipeline` is present.
void handle_sender_path_anomaly(NativeWebRTCState& state,
                                RuntimeProbeTaskState& task,
                                GstElement* pipeline,
                                const json::Value& sender_runtime);

// The verbose change detector of one probe: "sender_flow_probe" on a change,
// "sender_flow_stable" once at the third unchanged probe.
void detect_sender_flow_change(NativeWebRTCState& state,
                               RuntimeProbeTaskState& task,
                               const json::Value& sender_runtime);

enum class ProbeStep {
  probed,
  // No webrtcbin at this tick: nothing happened and the tick count stays.
  skipped,
  // The session stopped or another one replaced it.
  ended,
};

// One probe of the session `session_id`.
ProbeStep run_runtime_probe(NativeWebRTCState& state,
                            RuntimeProbeTaskState& task,
                            const std::string& session_id,
                            bool sender_verbose_logs_enabled);

// The first probe at once, then one per 2 s on the state's clock; ticks missed while a probe
// ran late follow back to back. Ends by itself once the session is no longer current.
boost::asio::awaitable<void> run_runtime_probe_task(NativeWebRTCState& state,
                                                    std::string session_id,
                                                    bool sender_verbose_logs_enabled);

}  // namespace velmora::native_webrtc
