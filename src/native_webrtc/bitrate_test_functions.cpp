// Arguments in the operations' order as JSON; the pipeline and webrtcbin are the test
// pipeline's (implicit); a flow snapshot is its object, null giving a fresh one (current) or
// none (previous).
#include "native_webrtc/bitrate_test_functions.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "native_webrtc/bitrate.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/state.h"
#include "records/json/record.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

struct Recorded {
  std::mutex mutex;
  json::Value calls = json::Value::array();
};

Recorded& recorded() {
  static Recorded calls;
  return calls;
}

std::expected<std::int64_t, std::string> i64_arg(const json::Value& args, std::size_t index) {
  auto v = value_arg(args, index);
  if (!v.is_number_integer() ||
      (v.is_number_unsigned() &&
       v.get<std::uint64_t>() >
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return std::unexpected("argument " + std::to_string(index) +
                           ": expected a signed 64-bit number");
  }
  return v.get<std::int64_t>();
}

std::expected<std::uint64_t, std::string> u64_arg(const json::Value& args, std::size_t index) {
  auto v = value_arg(args, index);
  if (!v.is_number_unsigned()) {
    return std::unexpected("argument " + std::to_string(index) +
                           ": expected an unsigned 64-bit number");
  }
  return v.get<std::uint64_t>();
}

SenderFlowSnapshot fresh_snapshot(NativeWebRTCState& state) {
  const auto& c = *state.sender_flow_counters;
  SenderFlowSnapshot s;
  s.preenc_frames = c.preenc_frames;
  s.preenc_bytes = c.preenc_bytes;
  s.encoded_frames = c.encoded_frames;
  s.encoded_bytes = c.encoded_bytes;
  s.rtp_buffers = c.rtp_buffers;
  s.rtp_bytes = c.rtp_bytes;
  s.last_preenc_at_ms = c.last_preenc_at_ms;
  s.last_encoded_at_ms = c.last_encoded_at_ms;
  s.last_rtp_at_ms = c.last_rtp_at_ms;
  s.captured_at_ms = state.clock.unix_ms();
  return s;
}

std::expected<std::optional<SenderFlowSnapshot>, std::string> snapshot_arg(const json::Value& args,
                                                                           std::size_t index) {
  auto v = value_arg(args, index);
  if (v.is_null()) {
    return std::nullopt;
  }
  auto read = json::from_value<SenderFlowSnapshot>(v);
  if (!read) {
    return std::unexpected("argument " + std::to_string(index) + ": " + read.error());
  }
  return *read;
}

json::Value optional_value(std::optional<json::Value> value) {
  return value ? std::move(*value) : json::Value(nullptr);
}

// The snapshot builders' three trailing arguments: verbose, current, previous.
struct SnapshotArgs {
  bool verbose = false;
  SenderFlowSnapshot current;
  std::optional<SenderFlowSnapshot> previous;
};

std::expected<SnapshotArgs, std::string> snapshot_args(NativeWebRTCState& s, const json::Value& a) {
  auto verbose = bool_arg(a, 0);
  if (!verbose) {
    return std::unexpected(verbose.error());
  }
  auto current = snapshot_arg(a, 1);
  if (!current) {
    return std::unexpected(current.error());
  }
  auto previous = snapshot_arg(a, 2);
  if (!previous) {
    return std::unexpected(previous.error());
  }
  return SnapshotArgs{*verbose, current->value_or(fresh_snapshot(s)), *previous};
}

GstBin* bin_of(const base::GstPtr<GstElement>& pipeline) {
  return pipeline ? GST_BIN(pipeline.get()) : nullptr;
}

void add_bitrate_functions(TestFunctions& f) {
  f["reset_bitrate_adaptation"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    std::uint32_t v[7];
    for (std::size_t i = 0; i < 7; ++i) {
      TRY_ARG(read, u32_arg(a, i));
      v[i] = *read;
    }
    reset_bitrate_adaptation(s, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    return nullptr;
  };
  f["set_uint_property"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(element, element_arg(s, a, 0));
    TRY_ARG(name, text_arg(a, 1));
    TRY_ARG(value, u32_arg(a, 2));
    return set_uint_property(element->get(), name->c_str(), *value);
  };
  f["apply_encoder_bitrate"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reason, text_arg(a, 0));
    TRY_ARG(target, u32_arg(a, 1));
    TRY_ARG(stage, text_arg(a, 2));
    TRY_ARG(message, text_arg(a, 3));
    TRY_ARG(location, text_arg(a, 4));
    TRY_ARG(debug_message, text_arg(a, 5));
    auto pipeline = take_ref(s.pipeline);
    return optional_value(apply_encoder_bitrate(s, pipeline.get(), *reason, *target, *stage,
                                                *message, *location, *debug_message));
  };
  f["apply_tiered_bitrate_backoff"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reason, text_arg(a, 0));
    auto pipeline = take_ref(s.pipeline);
    return optional_value(apply_tiered_bitrate_backoff(s, pipeline.get(), *reason));
  };
  f["log_minute_bitrate_telemetry"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(queue_time_ns, i64_arg(a, 0));
    TRY_ARG(queue_buffers, i64_arg(a, 1));
    TRY_ARG(preenc_delta, u64_arg(a, 2));
    TRY_ARG(rtp_delta, u64_arg(a, 3));
    TRY_ARG(last_rtp, u64_arg(a, 4));
    auto pipeline = take_ref(s.pipeline);
    log_minute_bitrate_telemetry(s, pipeline.get(), *queue_time_ns, *queue_buffers, *preenc_delta,
                                 *rtp_delta, *last_rtp);
    return nullptr;
  };
  f["apply_resolution_adaptation"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reason, text_arg(a, 0));
    TRY_ARG(kbps, u32_arg(a, 1));
    auto pipeline = take_ref(s.pipeline);
    return optional_value(apply_resolution_adaptation(s, pipeline.get(), *reason, *kbps));
  };
  f["resolution_adaptation_calls"] = [](NativeWebRTCState&, const json::Value&) -> Answer {
    auto& calls = recorded();
    std::lock_guard lock(calls.mutex);
    return std::exchange(calls.calls, json::Value::array());
  };
}

void add_snapshot_functions(TestFunctions& f) {
  f["read_caps_filter_state"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(name, text_arg(a, 0));
    auto pipeline = take_ref(s.pipeline);
    return read_caps_filter_state(bin_of(pipeline), name->c_str());
  };
  f["read_last_message"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(element, element_arg(s, a, 0));
    auto text = read_last_message(element->get());
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  f["build_sender_path_snapshot"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(given, snapshot_args(s, a));
    auto pipeline = take_ref(s.pipeline);
    return build_sender_path_snapshot(s, pipeline.get(), given->verbose, given->current,
                                      given->previous);
  };
  f["log_pipeline_states"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(given, snapshot_args(s, a));
    // Without a webrtcbin its four texts read as unsupported.
    auto webrtc = take_ref(s.webrtcbin);
    auto pipeline = take_ref(s.pipeline);
    return log_pipeline_states(s, pipeline.get(), webrtc.get(), given->verbose, given->current,
                               given->previous);
  };
}

#undef TRY_ARG

}  // namespace

void add_bitrate_test_functions(TestFunctions& functions) {
  add_bitrate_functions(functions);
  add_snapshot_functions(functions);
  set_resolution_adaptation_observer([](std::string_view reason, std::uint32_t kbps) {
    auto& calls = recorded();
    std::lock_guard lock(calls.mutex);
    calls.calls.push_back({{"reason", reason}, {"bitrate_kbps", kbps}});
  });
}

}  // namespace velmora::native_webrtc
