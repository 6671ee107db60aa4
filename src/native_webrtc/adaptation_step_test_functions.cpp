// Arguments in the operations' order as JSON; the pipeline is the test pipeline's (implicit).
#include "native_webrtc/adaptation_step_test_functions.h"

#include <optional>
#include <string>
#include <utility>

#include "native_webrtc/adaptation.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/overrun.h"
#include "native_webrtc/receiver_issues.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

template <class T>
std::optional<T> optional_field(const json::Value& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
    return std::nullopt;
  }
  return object[key].get<T>();
}

template <class T>
T field_or(const json::Value& object, const char* key, T fallback) {
  return optional_field<T>(object, key).value_or(fallback);
}

const char* step_text(FramerateStep step) {
  switch (step) {
  case FramerateStep::reduced:
    return "reduced";
  case FramerateStep::escalated:
    return "escalated";
  case FramerateStep::none:
    break;
  }
  return "none";
}

}  // namespace

void add_adaptation_step_test_functions(TestFunctions& f) {
  // {size_bytes, queue_bytes, queue_time_ns, pixels, overrun_ms_ago, keyframe_request_ms_ago,
  // shedding_remaining_ms, shedding_reason}
  f["decide_delta_drop"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    json::Value v = value_arg(a, 0);
    DropGuardInputs in;
    in.size_bytes = field_or<std::uint64_t>(v, "size_bytes", 0);
    in.queue_bytes = field_or<std::int64_t>(v, "queue_bytes", 0);
    in.queue_time_ns = field_or<std::int64_t>(v, "queue_time_ns", 0);
    in.pixels = field_or<std::uint32_t>(v, "pixels", 0);
    in.overrun_ms_ago = optional_field<std::int64_t>(v, "overrun_ms_ago");
    in.keyframe_request_ms_ago = optional_field<std::int64_t>(v, "keyframe_request_ms_ago");
    in.shedding_remaining_ms = optional_field<std::int64_t>(v, "shedding_remaining_ms");
    in.shedding_reason = optional_field<std::string>(v, "shedding_reason");
    auto d = decide_delta_drop(in);
    return json::Value{{"drop", d.drop},
                       {"reason", d.reason},
                       {"threshold_bytes", d.threshold_bytes},
                       {"drop_guard", d.guard}};
  };
  // An encoded unit of that size (delta or key) through the guard on the test pipeline.
  f["guard_encoded_unit"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(size, u32_arg(a, 0));
    TRY_ARG(delta, bool_arg(a, 1));
    base::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, *size, nullptr));
    if (*delta) {
      GST_BUFFER_FLAG_SET(buffer.get(), GST_BUFFER_FLAG_DELTA_UNIT);
    }
    auto pipeline = take_ref(s.pipeline);
    if (*size >= 49152) {
      report_large_access_unit(s, pipeline.get(), buffer.get());
    }
    return !*delta || guard_delta_access_unit(s, pipeline.get(), buffer.get());
  };
  f["choose_receiver_issue_step"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(fps, u32_arg(a, 0));
    TRY_ARG(count, u32_arg(a, 1));
    TRY_ARG(active, bool_arg(a, 2));
    TRY_ARG(reduced, bool_arg(a, 3));
    TRY_ARG(escalated, bool_arg(a, 4));
    return step_text(choose_receiver_issue_step(*fps, *count, *active, *reduced, *escalated));
  };
  f["choose_resolution"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(width, u32_arg(a, 0));
    TRY_ARG(height, u32_arg(a, 1));
    TRY_ARG(kbps, u32_arg(a, 2));
    auto age = value_arg(a, 3);
    std::optional<std::int64_t> issue_age;
    if (age.is_number()) {
      issue_age = age.get<std::int64_t>();
    }
    auto c = choose_resolution(*width, *height, *kbps, issue_age);
    return json::Value{{"tier", c.tier}, {"width", c.width}, {"height", c.height}};
  };
  f["pre_backoff_target"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(ceiling, u32_arg(a, 0));
    TRY_ARG(floor, u32_arg(a, 1));
    auto target = pre_backoff_target(*ceiling, *floor);
    return target ? json::Value(*target) : json::Value(nullptr);
  };
  f["sender_backlog_detected"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    return sender_backlog_detected(value_arg(a, 0));
  };
  f["apply_sender_backlog_pre_backoff"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    auto pipeline = take_ref(s.pipeline);
    apply_sender_backlog_pre_backoff(s, pipeline.get(), value_arg(a, 0));
    return nullptr;
  };
  f["apply_target_framerate"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(fps, u32_arg(a, 0));
    TRY_ARG(reason, text_arg(a, 1));
    auto pipeline = take_ref(s.pipeline);
    return apply_target_framerate(s, pipeline.get(), *fps, *reason);
  };
  f["restore_framerate_after_receiver_issue"] = [](NativeWebRTCState& s,
                                                   const json::Value&) -> Answer {
    auto pipeline = take_ref(s.pipeline);
    restore_framerate_after_receiver_issue(s, pipeline.get());
    return nullptr;
  };
  // [element, pad, structure name]: a custom upstream event pushed out of that pad, as
  // webrtcbin does with a receiver's PLI.
  f["push_upstream_event"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(element, element_arg(s, a, 0));
    TRY_ARG(pad_name, text_arg(a, 1));
    TRY_ARG(structure, text_arg(a, 2));
    base::GstPtr<GstPad> pad(gst_element_get_static_pad(element->get(), pad_name->c_str()));
    if (!pad) {
      return std::unexpected("no pad " + *pad_name);
    }
    GstEvent* event = gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                           gst_structure_new_empty(structure->c_str()));
    gst_pad_push_event(pad.get(), event);
    return nullptr;
  };
  f["log_sender_path_critical"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reason, text_arg(a, 0));
    auto pipeline = take_ref(s.pipeline);
    log_sender_path_critical(s, pipeline.get(), {*reason}, value_arg(a, 1));
    return nullptr;
  };
}

}  // namespace velmora::native_webrtc
