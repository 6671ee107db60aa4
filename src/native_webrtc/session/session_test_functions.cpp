// Test-hook entries of the session; arguments in order, answers as JSON.
#include "native_webrtc/session/session_test_functions.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gst/gst.h>

#include "gst_runtime/startup.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/fit_layout.h"
#include "native_webrtc/session/session.h"
#include "native_webrtc/state.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

std::optional<GstState> state_named(const std::string& name) {
  static const std::map<std::string, GstState, std::less<>> by_name{
      {"void_pending", GST_STATE_VOID_PENDING},
      {"null", GST_STATE_NULL},
      {"ready", GST_STATE_READY},
      {"paused", GST_STATE_PAUSED},
      {"playing", GST_STATE_PLAYING}};
  auto found = by_name.find(name);
  return found == by_name.end() ? std::nullopt : std::optional<GstState>(found->second);
}

// "old,new,pending" by state names ("null", "ready", "paused", "playing", "void_pending").
std::expected<GstMessage*, std::string> state_changed_message(GstObject* src,
                                                              const std::string& text) {
  std::vector<GstState> states;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string name =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto state = state_named(name);
    if (!state) {
      return std::unexpected("unknown state " + name);
    }
    states.push_back(*state);
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  if (states.size() != 3) {
    return std::unexpected(std::string("state_changed text is old,new,pending"));
  }
  return gst_message_new_state_changed(src, states[0], states[1], states[2]);
}

// A message of `kind` from `src`: "eos", "error" and "warning" (text, debug or null),
// "state_changed" (text "old,new,pending"), "qos", "tag" (text as the title).
std::expected<GstMessage*, std::string> bus_message(GstObject* src,
                                                    const std::string& kind,
                                                    const std::string& text,
                                                    const json::Value& debug) {
  if (kind == "eos") {
    return gst_message_new_eos(src);
  }
  if (kind == "error" || kind == "warning") {
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text.c_str());
    const char* debug_text =
        debug.is_string() ? debug.get_ref<const std::string&>().c_str() : nullptr;
    GstMessage* message = kind == "error" ? gst_message_new_error(src, error, debug_text)
                                          : gst_message_new_warning(src, error, debug_text);
    g_error_free(error);
    return message;
  }
  if (kind == "state_changed") {
    return state_changed_message(src, text);
  }
  if (kind == "qos") {
    return gst_message_new_qos(src, FALSE, 0, 0, 0, 0);
  }
  if (kind == "tag") {
    return gst_message_new_tag(src, gst_tag_list_new(GST_TAG_TITLE, text.c_str(), nullptr));
  }
  return std::unexpected("unknown message kind " + kind);
}

std::expected<records::NativeWebRTCConfig, std::string> launch_config(const json::Value& value) {
  if (value.is_null()) {
    records::NativeWebRTCConfig config;
    config.width = 1280;
    config.height = 720;
    config.framerate = 30;
    config.bitrate_kbps = 2500;
    return config;
  }
  auto config = records::deserialize_native_webrtc_config(value);
  if (!config) {
    return std::unexpected("config: " + config.error());
  }
  return *config;
}

// The launch step as the start calls it, with the gate taken the same way: [text, config or
// null, layout or null (computed from the config), verbose flag or null].
Answer launch_with_text(NativeWebRTCState& s, const json::Value& a) {
  TRY_ARG(text, text_arg(a, 0));
  // The start has GStreamer ready before it launches.
  TRY_ARG(ready, gst::init_gstreamer_once());
  TRY_ARG(config, launch_config(value_arg(a, 1)));
  json::Value layout = value_arg(a, 2);
  if (layout.is_null()) {
    auto [source_width, source_height] = effective_source_size(*config);
    layout = compute_fit_layout(
                 config->fit_mode.value_or("contain"), static_cast<std::int32_t>(config->width),
                 static_cast<std::int32_t>(config->height), static_cast<std::int32_t>(source_width),
                 static_cast<std::int32_t>(source_height))
                 .layout;
  }
  const json::Value verbose = value_arg(a, 3);
  std::string session_id = "test-session";
  if (auto record = s.debug_snapshot.lock(); record && (*record)->session_id) {
    session_id = *(*record)->session_id;
  }
  auto gate = s.running.lock();
  if (!gate) {
    return std::unexpected(gate.error());
  }
  if (**gate) {
    return std::unexpected(std::string("Native WebRTC is already running"));
  }
  **gate = true;
  LaunchPlan plan{.pipeline_str = *text,
                  .effective = *config,
                  .requested = *config,
                  .session_id = std::move(session_id),
                  .selected_encoder = "x264enc",
                  .sender_verbose_logs = verbose.is_boolean() && verbose.get<bool>(),
                  .layout = std::move(layout),
                  .source_binding = json::Value::object(),
                  .snapshot_path = std::nullopt};
  if (auto launched = launch_native_pipeline(s, **gate, std::move(plan)); !launched) {
    return std::unexpected(launched.error());
  }
  return nullptr;
}

// One state lock held by a thread of its own (a mutex is released by the thread that took it)
// until the release: a start that needs it waits there, with the gate taken.
class LockHolder {
public:
  ~LockHolder() { release(); }

  template <class T>
  void hold(Locked<T>& member) {
    release();
    std::unique_lock lock(mutex_);
    held_ = false;
    releasing_ = false;
    thread_ = std::thread([this, &member] {
      auto guard = member.lock();
      std::unique_lock inner(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(inner, [this] { return releasing_; });
    });
    changed_.wait(lock, [this] { return held_; });
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      releasing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool releasing_ = false;
  std::thread thread_;
};

LockHolder& lock_holder() {
  static LockHolder holder;
  return holder;
}

// A reference to a session's pipeline kept past its stop, to read the state it was left in.
Locked<base::GstPtr<GstElement>>& kept_pipeline() {
  static Locked<base::GstPtr<GstElement>> kept;
  return kept;
}

}  // namespace

void add_session_test_functions(TestFunctions& f) {
  f["launch_native_pipeline"] = launch_with_text;
  // Gone from the default registry for the rest of the process.
  f["remove_element_factory"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(name, text_arg(a, 0));
    if (auto init = gst::init_gstreamer_once(); !init) {
      return std::unexpected(init.error());
    }
    GstRegistry* registry = gst_registry_get();
    base::GstPtr<GstPluginFeature> feature(gst_registry_lookup_feature(registry, name->c_str()));
    if (!feature) {
      return std::unexpected("no feature " + *name);
    }
    gst_registry_remove_feature(registry, feature.get());
    return nullptr;
  };
  // A signal without arguments, emitted on the caller's thread.
  f["emit_signal"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(element, element_arg(s, a, 0));
    TRY_ARG(signal, text_arg(a, 1));
    if (g_signal_lookup(signal->c_str(), G_OBJECT_TYPE(element->get())) == 0) {
      return std::unexpected("no signal " + *signal);
    }
    g_signal_emit_by_name(element->get(), signal->c_str());
    return nullptr;
  };
  // [member]: "bitrate_adaptation" or "last_keyframe_request_at", held until released.
  f["hold_state_lock"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(name, text_arg(a, 0));
    if (*name == "bitrate_adaptation") {
      lock_holder().hold(s.bitrate_adaptation);
    } else if (*name == "last_keyframe_request_at") {
      lock_holder().hold(s.last_keyframe_request_at);
    } else {
      return std::unexpected("cannot hold " + *name);
    }
    return nullptr;
  };
  f["release_state_lock"] = [](NativeWebRTCState&, const json::Value&) -> Answer {
    lock_holder().release();
    return nullptr;
  };
  f["keep_pipeline"] = [](NativeWebRTCState& s, const json::Value&) -> Answer {
    auto pipeline = take_ref(s.pipeline);
    if (!pipeline) {
      return std::unexpected(std::string("no pipeline to keep"));
    }
    if (auto held = kept_pipeline().lock()) {
      **held = std::move(pipeline);
    }
    return nullptr;
  };
  // The kept pipeline's current state by name ("NULL", "READY", ...); the reference goes.
  f["release_kept_pipeline"] = [](NativeWebRTCState&, const json::Value&) -> Answer {
    base::GstPtr<GstElement> pipeline;
    if (auto held = kept_pipeline().lock()) {
      pipeline = std::move(**held);
    }
    if (!pipeline) {
      return std::unexpected(std::string("no kept pipeline"));
    }
    GstState current = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &current, nullptr, 0);
    return gst_element_state_get_name(current);
  };
  f["post_bus_message"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(element, element_arg(s, a, 0));
    TRY_ARG(kind, text_arg(a, 1));
    json::Value text = value_arg(a, 2);
    auto message =
        bus_message(GST_OBJECT(element->get()), *kind,
                    text.is_string() ? text.get<std::string>() : std::string(), value_arg(a, 3));
    if (!message) {
      return std::unexpected(message.error());
    }
    if (gst_element_post_message(element->get(), *message) == FALSE) {
      return std::unexpected(std::string("the element has no bus to post on"));
    }
    return nullptr;
  };
}

}  // namespace velmora::native_webrtc
