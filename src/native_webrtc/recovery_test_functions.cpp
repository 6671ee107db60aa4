// Arguments in the operations' own order; the pipeline is the test pipeline. A flow snapshot
// is its object: null is a fresh one of the state's counters as the current snapshot, and none
// as the previous one. "run_native_webrtc_monitor" is the top of a test ticker: a tick that
// fails is logged and answered as the failure, and the process goes on.
#include "native_webrtc/recovery_test_functions.h"

#include <exception>
#include <optional>
#include <string>

#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/monitor.h"
#include "native_webrtc/rate_caps.h"
#include "native_webrtc/state.h"
#include "native_webrtc/tick_sample.h"
#include "records/json/record.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

std::expected<std::optional<SenderFlowSnapshot>, std::string>
optional_snapshot(const json::Value& args, std::size_t index) {
  json::Value given = value_arg(args, index);
  if (given.is_null()) {
    return std::nullopt;
  }
  auto read = json::from_value<SenderFlowSnapshot>(given);
  if (!read) {
    return std::unexpected("argument " + std::to_string(index) + ": " + read.error());
  }
  return *read;
}

struct TickArgs {
  SenderFlowSnapshot current;
  std::optional<SenderFlowSnapshot> previous;
};

std::expected<TickArgs, std::string> tick_args(NativeWebRTCState& state, const json::Value& args) {
  auto current = optional_snapshot(args, 0);
  if (!current) {
    return std::unexpected(current.error());
  }
  auto previous = optional_snapshot(args, 1);
  if (!previous) {
    return std::unexpected(previous.error());
  }
  return TickArgs{
      current->value_or(take_sender_flow_snapshot(*state.sender_flow_counters, state.clock)),
      *previous};
}

std::expected<std::int64_t, std::string> level_arg(const json::Value& args, std::size_t index) {
  json::Value v = value_arg(args, index);
  if (!v.is_number_integer()) {
    return std::unexpected("argument " + std::to_string(index) + ": expected a whole number");
  }
  return v.get<std::int64_t>();
}

Answer drained(NativeWebRTCState&, const json::Value& args) {
  std::int64_t levels[3];
  for (std::size_t i = 0; i < 3; ++i) {
    auto read = level_arg(args, i);
    if (!read) {
      return std::unexpected(read.error());
    }
    levels[i] = *read;
  }
  return is_queue_drained(QueueLevels{levels[0], levels[1], levels[2]});
}

Answer sample(NativeWebRTCState& state, const json::Value& args) {
  auto given = tick_args(state, args);
  if (!given) {
    return std::unexpected(given.error());
  }
  auto pipeline = take_ref(state.pipeline);
  auto taken = sample_sender_tick(state, pipeline.get(), given->current, given->previous);
  return taken ? tick_sample_json(*taken) : json::Value(nullptr);
}

// (fps, reason) for either filter.
template <class Set>
Answer rate_caps(const json::Value& args, Set set) {
  auto fps = u32_arg(args, 0);
  if (!fps) {
    return std::unexpected(fps.error());
  }
  auto reason = text_arg(args, 1);
  if (!reason) {
    return std::unexpected(reason.error());
  }
  auto report = set(*fps, *reason);
  if (!report) {
    return std::unexpected(report.error());
  }
  return *report;
}

Answer monitor(NativeWebRTCState& state, const json::Value& args) {
  auto given = tick_args(state, args);
  if (!given) {
    return std::unexpected(given.error());
  }
  auto pipeline = take_ref(state.pipeline);
  try {
    run_native_webrtc_monitor(state, pipeline.get(), given->current, given->previous);
  } catch (const std::exception& e) {
    native_log()->error("[Native WebRTC] runtime probe tick failed: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

}  // namespace

void add_recovery_test_functions(TestFunctions& f) {
  f["is_queue_drained"] = drained;
  f["sample_sender_tick"] = sample;
  f["run_native_webrtc_monitor"] = monitor;
  f["set_capture_rate_caps"] = [](NativeWebRTCState& state, const json::Value& args) -> Answer {
    auto pipeline = take_ref(state.pipeline);
    return rate_caps(args, [&](std::uint32_t fps, const std::string& reason) {
      return set_capture_rate_caps(state, pipeline.get(), fps, reason);
    });
  };
  f["set_preencode_rate_caps"] = [](NativeWebRTCState& state, const json::Value& args) -> Answer {
    auto pipeline = take_ref(state.pipeline);
    return rate_caps(args, [&](std::uint32_t fps, const std::string& reason) {
      return set_preencode_rate_caps(pipeline.get(), fps, reason);
    });
  };
}

}  // namespace velmora::native_webrtc
