// Arguments in the operations' own order; the state's pipeline, webrtcbin and clock are
// implicit. Probe steps run a fresh task memory over a list of sender runtime records, one
// record per tick.
#include "native_webrtc/runtime_probe_test_functions.h"

#include <string>
#include <vector>

#include "base/gst_ptr.h"
#include "gst_runtime/startup.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/runtime_probe.h"
#include "native_webrtc/state.h"
#include "native_webrtc/stats.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;
using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

std::expected<std::vector<std::string>, std::string> texts_arg(const json::Value& args,
                                                               std::size_t index) {
  json::Value given = value_arg(args, index);
  std::vector<std::string> texts;
  if (!given.is_array()) {
    return std::unexpected("argument " + std::to_string(index) + ": expected a list of texts");
  }
  for (const auto& item : given) {
    if (!item.is_string()) {
      return std::unexpected("argument " + std::to_string(index) + ": expected a list of texts");
    }
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// [records, verbose, with_pipeline]: each record is one probe's sender runtime record.
Answer probe_steps(NativeWebRTCState& state, const json::Value& args) {
  json::Value records = value_arg(args, 0);
  if (!records.is_array()) {
    return std::unexpected(std::string("argument 0: expected a list of records"));
  }
  auto verbose = bool_arg(args, 1);
  if (!verbose) {
    return std::unexpected(verbose.error());
  }
  auto with_pipeline = bool_arg(args, 2);
  if (!with_pipeline) {
    return std::unexpected(with_pipeline.error());
  }
  base::GstPtr<GstElement> pipeline;
  if (*with_pipeline) {
    pipeline = take_ref(state.pipeline);
    if (!pipeline) {
      return std::unexpected(std::string("no test pipeline"));
    }
  }
  RuntimeProbeTaskState task;
  json::Value steps = json::Value::array();
  for (const auto& record : records) {
    handle_sender_path_anomaly(state, task, pipeline.get(), record);
    if (*verbose) {
      detect_sender_flow_change(state, task, record);
    }
    ++task.tick_count;
    steps.push_back({{"anomaly_streak", task.anomaly_streak},
                     {"last_reasons_text", optional_text(task.last_reasons_text)},
                     {"unchanged_flow_count", task.unchanged_flow_count}});
  }
  return steps;
}

std::expected<GstStructure*, std::string> structure_from(const std::string& text) {
  if (auto init = gst::init_gstreamer_once(); !init) {
    return std::unexpected(init.error());
  }
  GstStructure* structure = gst_structure_from_string(text.c_str(), nullptr);
  if (structure == nullptr) {
    return std::unexpected("not a structure: " + text);
  }
  return structure;
}

// [how, structure text or null]: a promise resolved that way, read as the reply handler does.
Answer resolve_promise(NativeWebRTCState& state, const json::Value& args) {
  auto how = text_arg(args, 0);
  if (!how) {
    return std::unexpected(how.error());
  }
  if (auto init = gst::init_gstreamer_once(); !init) {
    return std::unexpected(init.error());
  }
  PromisePtr promise(gst_promise_new());
  if (*how == "interrupt") {
    gst_promise_interrupt(promise.get());
  } else if (*how == "expire") {
    gst_promise_expire(promise.get());
  } else if (*how == "reply") {
    json::Value text = value_arg(args, 1);
    GstStructure* reply = nullptr;
    if (text.is_string()) {
      auto parsed = structure_from(text.get<std::string>());
      if (!parsed) {
        return std::unexpected(parsed.error());
      }
      reply = *parsed;
    }
    gst_promise_reply(promise.get(), reply);
  } else {
    return std::unexpected("unknown way " + *how);
  }
  sample_webrtc_stats(state, read_stats_promise(promise.get()));
  return nullptr;
}

}  // namespace

void add_runtime_probe_test_functions(TestFunctions& f) {
  f["collect_sender_path_reasons"] = [](NativeWebRTCState&, const json::Value& args) -> Answer {
    return collect_sender_path_reasons(value_arg(args, 0));
  };
  f["classify_sender_path_severity"] = [](NativeWebRTCState&, const json::Value& args) -> Answer {
    auto reasons = texts_arg(args, 1);
    if (!reasons) {
      return std::unexpected(reasons.error());
    }
    return classify_sender_path_severity(value_arg(args, 0), *reasons);
  };
  f["runtime_probe_steps"] = probe_steps;
  f["render_stats_structure"] = [](NativeWebRTCState&, const json::Value& args) -> Answer {
    auto text = text_arg(args, 0);
    if (!text) {
      return std::unexpected(text.error());
    }
    auto parsed = structure_from(*text);
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    std::string rendered = render_stats_structure(*parsed);
    gst_structure_free(*parsed);
    return rendered;
  };
  // [rendered statistics text]: a reply as if webrtcbin had given that text.
  f["sample_webrtc_stats_text"] = [](NativeWebRTCState& state, const json::Value& args) -> Answer {
    auto text = text_arg(args, 0);
    if (!text) {
      return std::unexpected(text.error());
    }
    sample_webrtc_stats(state, StatsReply{*text});
    return nullptr;
  };
  f["resolve_stats_promise"] = resolve_promise;
  f["request_webrtc_stats"] = [](NativeWebRTCState& state, const json::Value&) -> Answer {
    auto webrtcbin = take_ref(state.webrtcbin);
    if (!webrtcbin) {
      return std::unexpected(std::string("no webrtcbin"));
    }
    request_webrtc_stats(state, webrtcbin.get());
    return nullptr;
  };
}

}  // namespace velmora::native_webrtc
