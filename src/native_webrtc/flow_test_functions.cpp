// Arguments in the operations' own order; the state's counters, pipeline and clock are
// implicit. A snapshot is its ten fields as an object: null is a fresh one of the state's
// counters as the current snapshot, and none as the previous one.
#include "native_webrtc/flow_test_functions.h"

#include <optional>
#include <string>

#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/pacer.h"
#include "native_webrtc/probes.h"
#include "native_webrtc/state.h"
#include "records/json/record.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

std::expected<std::optional<SenderFlowSnapshot>, std::string> snapshot_arg(const json::Value& args,
                                                                           std::size_t index) {
  json::Value given = value_arg(args, index);
  if (given.is_null()) {
    return std::nullopt;
  }
  auto snapshot = json::from_value<SenderFlowSnapshot>(given);
  if (!snapshot) {
    return std::unexpected("argument " + std::to_string(index) + ": " + snapshot.error());
  }
  return *snapshot;
}

template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// A text helper of (text, text).
template <class F>
TestFunction on_two_texts(F helper) {
  return [helper](NativeWebRTCState&, const json::Value& args) -> Answer {
    auto text = text_arg(args, 0);
    if (!text) {
      return std::unexpected(text.error());
    }
    auto second = text_arg(args, 1);
    if (!second) {
      return std::unexpected(second.error());
    }
    return or_null(helper(*text, *second));
  };
}

Answer build_counters(NativeWebRTCState& state, const json::Value& args) {
  auto current = snapshot_arg(args, 0);
  if (!current) {
    return std::unexpected(current.error());
  }
  auto previous = snapshot_arg(args, 1);
  if (!previous) {
    return std::unexpected(previous.error());
  }
  SenderFlowSnapshot now =
      current->value_or(take_sender_flow_snapshot(*state.sender_flow_counters, state.clock));
  return build_sender_counters(now, *previous, state.clock);
}

Answer queue_levels(NativeWebRTCState& state, const json::Value& args) {
  auto name = text_arg(args, 0);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("no test pipeline"));
  }
  return read_queue_levels(pipeline.get(), *name);
}

Answer attach_probe(NativeWebRTCState& state, const json::Value& args) {
  auto name = text_arg(args, 0);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto label = text_arg(args, 1);
  if (!label) {
    return std::unexpected(label.error());
  }
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("no test pipeline"));
  }
  auto attached =
      attach_sender_flow_probe(state, pipeline.get(), state.sender_flow_counters, *name, *label);
  if (!attached) {
    return std::unexpected(attached.error());
  }
  return nullptr;
}

Answer install_pacer(NativeWebRTCState& state, const json::Value& args) {
  const json::Value bps = value_arg(args, 0);
  if (!bps.is_number() || !(bps.get<double>() > 0.0)) {
    return std::unexpected(std::string("argument 0: expected a bitrate above 0"));
  }
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("no test pipeline"));
  }
  install_rtp_pacer_probe(pipeline.get(), bps.get<double>());
  return nullptr;
}

}  // namespace

void add_flow_test_functions(TestFunctions& f) {
  f["build_sender_counters"] = build_counters;
  f["format_sender_counters_line"] = [](NativeWebRTCState&, const json::Value& args) -> Answer {
    return format_sender_counters_line(value_arg(args, 0));
  };
  f["extract_stats_field"] = on_two_texts(extract_stats_field);
  f["extract_stats_i64"] = on_two_texts(extract_stats_i64);
  f["excerpt_around_match"] = on_two_texts(excerpt_around_match);
  f["read_queue_levels"] = queue_levels;
  f["attach_sender_flow_probe"] = attach_probe;
  f["install_rtp_pacer_probe"] = install_pacer;
  f["probe_sender_flow"] = [](NativeWebRTCState& state, const json::Value&) -> Answer {
    return probe_sender_flow(state, take_ref(state.pipeline).get());
  };
}

}  // namespace velmora::native_webrtc
