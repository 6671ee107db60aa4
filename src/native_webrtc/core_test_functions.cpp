// Test-hook entries: JSON arguments in the order the operations take them, results as JSON.
#include "native_webrtc/core_test_functions.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "native_webrtc/debug_snapshot.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"
#include "records/json/record.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

const json::Value* arg_at(const json::Value& args, std::size_t index) {
  if (!args.is_array() || index >= args.size()) {
    return nullptr;
  }
  return &args[index];
}

std::string bad_arg(std::size_t index, const char* expected) {
  return "argument " + std::to_string(index) + ": expected " + expected;
}

std::expected<std::optional<std::string>, std::string> optional_text_arg(const json::Value& args,
                                                                         std::size_t index) {
  const json::Value* v = arg_at(args, index);
  if (v == nullptr || v->is_null()) {
    return std::nullopt;
  }
  if (!v->is_string()) {
    return std::unexpected(bad_arg(index, "a text or null"));
  }
  return v->get<std::string>();
}

std::expected<records::NativeWebRTCConfig, std::string> config_arg(const json::Value& args,
                                                                   std::size_t index) {
  const json::Value* v = arg_at(args, index);
  if (v == nullptr) {
    return std::unexpected(bad_arg(index, "a config"));
  }
  auto config = records::deserialize_native_webrtc_config(*v);
  if (!config) {
    return std::unexpected("argument " + std::to_string(index) + ": " + config.error());
  }
  return *config;
}

json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Wraps a function of the state and args whose failures are argument texts.
template <class F>
TestFunction entry(F fn) {
  return [fn = std::move(fn)](NativeWebRTCState& state, const json::Value& args) -> Answer {
    return fn(state, args);
  };
}

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

Answer store_start_snapshot(NativeWebRTCState& state, const json::Value& args) {
  TRY_ARG(session_id, text_arg(args, 0));
  TRY_ARG(config, config_arg(args, 1));
  SessionStartFacts facts;
  facts.session_id = *session_id;
  facts.config = *config;
  facts.gstreamer_runtime = value_arg(args, 2);
  facts.gstreamer_debug = value_arg(args, 3);
  facts.host_fingerprint = value_arg(args, 4);
  facts.monitor_inventory = value_arg(args, 5);
  facts.available_encoders = value_arg(args, 6);
  TRY_ARG(encoder, text_arg(args, 7));
  facts.selected_encoder = *encoder;
  facts.encoder_details = value_arg(args, 8);
  TRY_ARG(capture_src, text_arg(args, 9));
  TRY_ARG(fit_segment, text_arg(args, 10));
  TRY_ARG(video_queue, text_arg(args, 11));
  TRY_ARG(rtp_queue, text_arg(args, 12));
  TRY_ARG(audio_chain, optional_text_arg(args, 13));
  TRY_ARG(pipeline_str, text_arg(args, 14));
  TRY_ARG(low_latency, bool_arg(args, 15));
  facts.capture_src = *capture_src;
  facts.video_fit_segment = *fit_segment;
  facts.video_queue_segment = *video_queue;
  facts.rtp_queue_segment = *rtp_queue;
  facts.audio_chain = *audio_chain;
  facts.pipeline_str = *pipeline_str;
  facts.low_latency_mode = *low_latency;
  facts.layout = value_arg(args, 16);
  store_session_start_snapshot(state, std::move(facts));
  return nullptr;
}

void add_record_functions(TestFunctions& f) {
  f["reset_session_record"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(id, text_arg(a, 0));
    TRY_ARG(config, config_arg(a, 1));
    reset_session_record(s, *id, *config);
    return nullptr;
  });
  f["store_session_start_snapshot"] = entry(store_start_snapshot);
  f["push_recent_event"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(stage, text_arg(a, 0));
    TRY_ARG(message, text_arg(a, 1));
    push_recent_event(s, *stage, *message, value_arg(a, 2));
    return nullptr;
  });
  f["record_session_error"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(stage, text_arg(a, 0));
    TRY_ARG(error, text_arg(a, 1));
    record_session_error(s, *stage, *error, value_arg(a, 2));
    return nullptr;
  });
  f["note_negotiation_needed"] = entry([](NativeWebRTCState& s, const json::Value&) -> Answer {
    note_negotiation_needed(s);
    return nullptr;
  });
  f["note_local_candidate"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(type, optional_text_arg(a, 0));
    note_local_candidate(s, *type);
    return nullptr;
  });
  f["note_remote_candidate"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(type, optional_text_arg(a, 0));
    note_remote_candidate(s, *type);
    return nullptr;
  });
  f["note_answer_applied"] = entry([](NativeWebRTCState& s, const json::Value&) -> Answer {
    note_answer_applied(s);
    return nullptr;
  });
  f["note_window_geometry_layout"] =
      entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
        TRY_ARG(w, u32_arg(a, 1));
        TRY_ARG(h, u32_arg(a, 2));
        note_window_geometry_layout(s, value_arg(a, 0), *w, *h);
        return nullptr;
      });
  f["note_resolution_layout"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(w, u32_arg(a, 1));
    TRY_ARG(h, u32_arg(a, 2));
    note_resolution_layout(s, value_arg(a, 0), *w, *h);
    return nullptr;
  });
  f["note_fit_mode_layout"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(mode, text_arg(a, 1));
    note_fit_mode_layout(s, value_arg(a, 0), *mode);
    return nullptr;
  });
  f["mark_session_stopped"] = entry([](NativeWebRTCState& s, const json::Value&) -> Answer {
    mark_session_stopped(s);
    return nullptr;
  });
  f["config_lock_error"] = entry([](NativeWebRTCState&, const json::Value&) -> Answer {
    return std::unexpected(config_lock_error());
  });
  f["emit_native_webrtc_debug"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(id, text_arg(a, 0));
    TRY_ARG(location, text_arg(a, 1));
    TRY_ARG(message, text_arg(a, 2));
    emit_native_webrtc_debug(s, *id, *location, *message, value_arg(a, 3));
    return nullptr;
  });
  f["build_debug_snapshot"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(path, text_arg(a, 0));
    if (auto built = build_debug_snapshot(s, *path); !built) {
      return std::unexpected(built.error());
    }
    return nullptr;
  });
  f["auto_export_debug_snapshot"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reason, text_arg(a, 0));
    auto_export_debug_snapshot(s, *reason);
    return nullptr;
  });
}

void add_signalling_functions(TestFunctions& f) {
  f["summarize_sdp"] = entry([](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(sdp, text_arg(a, 0));
    return summarize_sdp(*sdp);
  });
  f["parse_candidate_type"] = entry([](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(candidate, text_arg(a, 0));
    return optional_text_value(parse_candidate_type(*candidate));
  });
  f["parse_candidate_address"] = entry([](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(candidate, text_arg(a, 0));
    return optional_text_value(parse_candidate_address(*candidate));
  });
  f["read_property_text"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(element, element_arg(s, a, 0));
    TRY_ARG(property, text_arg(a, 1));
    return read_property_text(element->get(), property->c_str());
  });
  f["is_webrtc_connected"] = entry([](NativeWebRTCState& s, const json::Value&) -> Answer {
    return is_webrtc_connected(take_ref(s.pipeline).get());
  });
  f["is_webrtc_failed"] = entry([](NativeWebRTCState& s, const json::Value&) -> Answer {
    return is_webrtc_failed(take_ref(s.pipeline).get());
  });
  f["request_native_offer"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(reason, text_arg(a, 0));
    auto webrtc = take_ref(s.webrtcbin);
    if (!webrtc) {
      return std::unexpected(std::string("the test pipeline has no element webrtc"));
    }
    return request_native_offer(s, webrtc.get(), *reason);
  });
  f["spawn_native_webrtc_task"] = entry([](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(id, text_arg(a, 0));
    TRY_ARG(verbose, bool_arg(a, 1));
    spawn_native_webrtc_task(s, *id, *verbose);
    return nullptr;
  });
  // The payload: a text is thrown as an owned text, anything else as a value without one.
  f["caught_failure_text"] = entry([](NativeWebRTCState&, const json::Value& a) -> Answer {
    const json::Value* payload = arg_at(a, 0);
    try {
      if (payload != nullptr && payload->is_string()) {
        throw payload->get<std::string>();
      }
      throw 0;
    } catch (...) {
      return caught_failure_text(std::current_exception());
    }
  });
}

#undef TRY_ARG

}  // namespace

std::expected<std::string, std::string> text_arg(const json::Value& args, std::size_t index) {
  const json::Value* v = arg_at(args, index);
  if (v == nullptr || !v->is_string()) {
    return std::unexpected(bad_arg(index, "a text"));
  }
  return v->get<std::string>();
}

std::expected<std::uint32_t, std::string> u32_arg(const json::Value& args, std::size_t index) {
  const json::Value* v = arg_at(args, index);
  if (v == nullptr || !v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX) {
    return std::unexpected(bad_arg(index, "an unsigned 32-bit number"));
  }
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::expected<bool, std::string> bool_arg(const json::Value& args, std::size_t index) {
  const json::Value* v = arg_at(args, index);
  if (v == nullptr || !v->is_boolean()) {
    return std::unexpected(bad_arg(index, "a boolean"));
  }
  return v->get<bool>();
}

json::Value value_arg(const json::Value& args, std::size_t index) {
  const json::Value* v = arg_at(args, index);
  return v != nullptr ? *v : json::Value(nullptr);
}

std::expected<base::GstPtr<GstElement>, std::string>
element_arg(NativeWebRTCState& state, const json::Value& args, std::size_t index) {
  auto name = text_arg(args, index);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("no test pipeline"));
  }
  if (*name == "pipeline") {
    return pipeline;
  }
  base::GstPtr<GstElement> element(gst_bin_get_by_name(GST_BIN(pipeline.get()), name->c_str()));
  if (!element) {
    return std::unexpected("no element " + *name + " in the test pipeline");
  }
  return element;
}

void add_core_test_functions(TestFunctions& functions) {
  add_record_functions(functions);
  add_signalling_functions(functions);
}

}  // namespace velmora::native_webrtc
