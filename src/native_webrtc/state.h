// The native sender's managed state, one per process: each member behind a lock of its own
// (the flow counters are atomics), and the one clock every timed step reads.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/poison_mutex.h"
#include "base/gst_ptr.h"
#include "native_webrtc/adaptation_state.h"
#include "native_webrtc/clock.h"
#include "native_webrtc/sender_flow.h"
#include "native_webrtc/session_record.h"
#include "records/json/value.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

// What the state's operations ask of the application around it.
struct StateDeps {
  // Pushes an event to every web view; any thread.
  std::function<void(const std::string& name, const json::Value& payload)> emit;
  // The application's log folder.
  std::function<std::expected<std::filesystem::path, std::string>()> log_dir;
  // Runs a task on the shared runtime, which joins it when the application ends.
  std::function<void(boost::asio::awaitable<void> task, std::string name)> spawn;
};

template <class T>
using Locked = app::PoisonMutex<T>;

struct NativeWebRTCState {
  explicit NativeWebRTCState(StateDeps deps_in);
  // A pipeline still held is set to NULL first, so its threads end before the state goes.
  ~NativeWebRTCState();

  NativeWebRTCState(const NativeWebRTCState&) = delete;
  NativeWebRTCState& operator=(const NativeWebRTCState&) = delete;

  const StateDeps deps;
  SenderClock clock;

  // The start gate: a start holds its lock from entry to answer, the session commands while
  // they run; the session's tasks end once they read it false.
  Locked<bool> running;

  Locked<std::optional<records::NativeWebRTCConfig>> config;
  Locked<NativeWebRTCDebugSnapshot> debug_snapshot;
  Locked<std::optional<Monotonic>> last_auto_recovery_at;
  Locked<CongestionRecoveryState> congestion_recovery;
  Locked<BitrateAdaptationState> bitrate_adaptation;
  std::shared_ptr<SenderFlowCounters> sender_flow_counters = std::make_shared<SenderFlowCounters>();
  Locked<std::optional<SenderFlowSnapshot>> last_sender_flow_snapshot;
  Locked<std::optional<Monotonic>> last_keyframe_request_at;
  // A requested offer has not come back yet.
  Locked<bool> offer_request_in_flight;
  Locked<base::GstPtr<GstElement>> pipeline;
  // The pipeline's element "webrtc".
  Locked<base::GstPtr<GstElement>> webrtcbin;
};

// The record times: UTC RFC 3339 text of the state's wall clock.
std::string now_text(const NativeWebRTCState& state);

// Returns once the state's clock has reached `deadline`; a manual clock is looked at every
// few milliseconds, since only a test moves it.
boost::asio::awaitable<void> wait_on_state_clock(NativeWebRTCState& state, Monotonic deadline);

// A new reference to the element a member holds, or null (also when its lock is poisoned).
base::GstPtr<GstElement> take_ref(Locked<base::GstPtr<GstElement>>& member);

}  // namespace velmora::native_webrtc
