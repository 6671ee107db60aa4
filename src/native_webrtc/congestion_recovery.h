// Sender congestion recovery, driven by the monitor once per tick: decide under the recovery
// lock (enter, re-arm, drain, hold, exit, abort, status), then record the events and act on the
// decision (frame-rate caps, the resync keyframe, the restore, the exit snapshot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;
struct SenderTickSample;

// An event prepared under the lock and recorded after it.
struct RecoveryEvent {
  std::string stage;
  std::string message;
  std::string debug_location;
  std::string debug_message;
  json::Value data;
};

// What one tick decided.
struct RecoveryDecision {
  // Entered or re-armed, then the periodic status.
  std::optional<RecoveryEvent> entry;
  std::optional<RecoveryEvent> status;
  bool reduce = false;
  bool escalate = false;
  bool resync = false;
  bool aborted = false;
  bool exited = false;
  // The frame rate had been lowered when the episode ended.
  bool restore_needed = false;
  // Aborted or exited: the event data.
  json::Value end_data;
};

// Step D. Throws std::runtime_error when the recovery lock is poisoned.
RecoveryDecision decide_congestion_recovery(NativeWebRTCState& state,
                                            GstElement* pipeline,
                                            const SenderTickSample& sample);

// Steps E to I in their order; false when the recovery was aborted, which ends the tick.
// Throws std::runtime_error when the recovery lock is poisoned where a step changes the record.
bool act_on_congestion_recovery(NativeWebRTCState& state,
                                GstElement* pipeline,
                                const SenderTickSample& sample,
                                const RecoveryDecision& decision);

}  // namespace velmora::native_webrtc
