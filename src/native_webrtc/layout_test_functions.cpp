// Arguments in the operations' own order; sizes as [w, h], rectangles and layouts as objects.
// "test_watch_pad" [element, pad] starts counting a pad's buffers (non-delta ones by index),
// force-key-unit events (by the buffer count they arrived at) and its caps; "test_wait_pad"
// [element, pad, buffers, timeout_ms] waits until that many buffers passed and reports.
// "test_hold_pad" [element, pad, timeout_ms] holds the next buffer in front of a pad (answers
// whether one came) until "test_release_pad" [element, pad] lets it go on.
#include "native_webrtc/layout_test_functions.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "base/gst_ptr.h"
#include "gst_runtime/startup.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/fit_layout.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/state.h"
#include "records/records/mirroring.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

std::expected<std::int32_t, std::string> i32_arg(const json::Value& args, std::size_t index) {
  json::Value v = value_arg(args, index);
  if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN ||
      v.get<std::int64_t>() > INT32_MAX) {
    return std::unexpected("argument " + std::to_string(index) +
                           ": expected a signed 32-bit number");
  }
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

std::expected<records::NativeWebRTCConfig, std::string> config_arg(const json::Value& args,
                                                                   std::size_t index) {
  auto config = records::deserialize_native_webrtc_config(value_arg(args, index));
  if (!config) {
    return std::unexpected("argument " + std::to_string(index) + ": " + config.error());
  }
  return *config;
}

template <class T>
json::Value size_pair(const std::pair<T, T>& size) {
  return json::Value::array({size.first, size.second});
}

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

Answer fit_rect_entry(NativeWebRTCState& /*state*/, const json::Value& args) {
  TRY_ARG(mode, text_arg(args, 0));
  TRY_ARG(sw, i32_arg(args, 1));
  TRY_ARG(sh, i32_arg(args, 2));
  TRY_ARG(tw, i32_arg(args, 3));
  TRY_ARG(th, i32_arg(args, 4));
  return json::written(compute_native_fit_rect(*mode, *sw, *sh, *tw, *th));
}

Answer fit_layout_entry(NativeWebRTCState& /*state*/, const json::Value& args) {
  TRY_ARG(mode, text_arg(args, 0));
  TRY_ARG(tw, i32_arg(args, 1));
  TRY_ARG(th, i32_arg(args, 2));
  TRY_ARG(sw, i32_arg(args, 3));
  TRY_ARG(sh, i32_arg(args, 4));
  return json::written(compute_fit_layout(*mode, *tw, *th, *sw, *sh));
}

Answer apply_entry(NativeWebRTCState& state, const json::Value& args) {
  auto pipeline = take_ref(state.pipeline);
  return apply_fit_layout(state, pipeline.get(), value_arg(args, 0));
}

Answer keyframe_entry(NativeWebRTCState& state, const json::Value& args) {
  TRY_ARG(ready, gst::init_gstreamer_once());
  TRY_ARG(source, text_arg(args, 0));
  TRY_ARG(ignore_queue, bool_arg(args, 1));
  TRY_ARG(ignore_cooldown, bool_arg(args, 2));
  TRY_ARG(ignore_recovery, bool_arg(args, 3));
  auto pipeline = take_ref(state.pipeline);
  return request_encoder_keyframe(state, pipeline.get(), *source, *ignore_queue, *ignore_cooldown,
                                  *ignore_recovery);
}

Answer numeric_property_entry(NativeWebRTCState& state, const json::Value& args) {
  TRY_ARG(element, element_arg(state, args, 0));
  TRY_ARG(name, text_arg(args, 1));
  auto value = read_numeric_property(G_OBJECT(element->get()), name->c_str());
  return value ? json::Value(*value) : json::Value(nullptr);
}

Answer caps_dimensions_entry(NativeWebRTCState& /*state*/, const json::Value& args) {
  TRY_ARG(ready, gst::init_gstreamer_once());
  TRY_ARG(text, text_arg(args, 0));
  base::GstCapsPtr caps(gst_caps_from_string(text->c_str()));
  if (!caps) {
    return std::unexpected("caps do not parse: " + *text);
  }
  auto size = caps_dimensions(caps.get());
  return size ? size_pair(*size) : json::Value(nullptr);
}

// What crossed one pad since its watch began.
struct PadWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t buffers = 0;
  std::vector<std::uint64_t> non_delta;
  std::vector<std::uint64_t> force_key_unit_at;
  std::string caps;
};

GstPadProbeReturn on_watched(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& watch = **static_cast<std::shared_ptr<PadWatch>*>(data);
  std::lock_guard lock(watch.mutex);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      (info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0 && buffer != nullptr) {
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
      watch.non_delta.push_back(watch.buffers);
    }
    ++watch.buffers;
    if (base::GstCapsPtr caps{gst_pad_get_current_caps(pad)}) {
      watch.caps = base::take_string(gst_caps_to_string(caps.get()));
    }
    watch.changed.notify_all();
  } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
             event != nullptr && gst_video_event_is_force_key_unit(event)) {
    watch.force_key_unit_at.push_back(watch.buffers);
  }
  return GST_PAD_PROBE_OK;
}

// The entry under `key` (taken out when `remove`), or null.
template <class Entry>
std::shared_ptr<Entry> look_up(std::mutex& mutex,
                               std::map<std::string, std::shared_ptr<Entry>, std::less<>>& entries,
                               const std::string& key,
                               bool remove) {
  std::lock_guard lock(mutex);
  auto found = entries.find(key);
  if (found == entries.end()) {
    return nullptr;
  }
  auto entry = found->second;
  if (remove) {
    entries.erase(found);
  }
  return entry;
}

using Watches = std::map<std::string, std::shared_ptr<PadWatch>, std::less<>>;

struct WatchTable {
  std::mutex mutex;
  Watches watches;
};

std::expected<base::GstPtr<GstPad>, std::string>
pad_arg(NativeWebRTCState& state, const json::Value& args, std::string& key) {
  auto element = element_arg(state, args, 0);
  if (!element) {
    return std::unexpected(element.error());
  }
  TRY_ARG(name, text_arg(args, 1));
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(element->get(), name->c_str()));
  if (!pad) {
    return std::unexpected("no pad " + *name);
  }
  key = text_arg(args, 0).value_or("") + "." + *name;
  return pad;
}

// A buffer held in front of a pad by a blocking probe.
struct PadHold {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  gulong probe = 0;
  base::GstPtr<GstPad> pad;
};

using Holds = std::map<std::string, std::shared_ptr<PadHold>, std::less<>>;

struct HoldTable {
  std::mutex mutex;
  Holds holds;
};

GstPadProbeReturn on_held(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer data) {
  auto& hold = **static_cast<std::shared_ptr<PadHold>*>(data);
  std::lock_guard lock(hold.mutex);
  hold.holding = true;
  hold.changed.notify_all();
  return GST_PAD_PROBE_OK;
}

void add_pad_holds(TestFunctions& out) {
  auto table = std::make_shared<HoldTable>();
  out.emplace(
      "test_hold_pad", [table](NativeWebRTCState& state, const json::Value& args) -> Answer {
        std::string key;
        TRY_ARG(pad, pad_arg(state, args, key));
        TRY_ARG(timeout_ms, u32_arg(args, 2));
        auto hold = std::make_shared<PadHold>();
        hold->pad = std::move(*pad);
        hold->probe = gst_pad_add_probe(
            hold->pad.get(),
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
            on_held, new std::shared_ptr<PadHold>(hold),
            [](gpointer data) { delete static_cast<std::shared_ptr<PadHold>*>(data); });
        {
          std::lock_guard lock(table->mutex);
          table->holds[key] = hold;
        }
        std::unique_lock lock(hold->mutex);
        hold->changed.wait_for(lock, std::chrono::milliseconds(*timeout_ms),
                               [&] { return hold->holding; });
        return Answer(json::Value{{"held", hold->holding}});
      });
  out.emplace("test_release_pad",
              [table](NativeWebRTCState& state, const json::Value& args) -> Answer {
                std::string key;
                TRY_ARG(pad, pad_arg(state, args, key));
                auto hold = look_up(table->mutex, table->holds, key, true);
                if (!hold) {
                  return Answer(std::unexpected("no hold on " + key));
                }
                gst_pad_remove_probe(hold->pad.get(), hold->probe);
                return Answer(nullptr);
              });
}

void add_pad_watchers(TestFunctions& out) {
  auto table = std::make_shared<WatchTable>();
  out.emplace(
      "test_watch_pad", [table](NativeWebRTCState& state, const json::Value& args) -> Answer {
        std::string key;
        TRY_ARG(pad, pad_arg(state, args, key));
        auto watch = std::make_shared<PadWatch>();
        gst_pad_add_probe(pad->get(),
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          on_watched, new std::shared_ptr<PadWatch>(watch), [](gpointer data) {
                            delete static_cast<std::shared_ptr<PadWatch>*>(data);
                          });
        std::lock_guard lock(table->mutex);
        table->watches[key] = std::move(watch);
        return Answer(nullptr);
      });
  out.emplace("test_wait_pad",
              [table](NativeWebRTCState& state, const json::Value& args) -> Answer {
                std::string key;
                TRY_ARG(pad, pad_arg(state, args, key));
                TRY_ARG(wanted, u32_arg(args, 2));
                TRY_ARG(timeout_ms, u32_arg(args, 3));
                auto watch = look_up(table->mutex, table->watches, key, false);
                if (!watch) {
                  return Answer(std::unexpected("no watch on " + key));
                }
                std::unique_lock lock(watch->mutex);
                watch->changed.wait_for(lock, std::chrono::milliseconds(*timeout_ms),
                                        [&] { return watch->buffers >= *wanted; });
                return Answer(json::Value{{"buffers", watch->buffers},
                                          {"caps", watch->caps},
                                          {"force_key_unit_at", watch->force_key_unit_at},
                                          {"non_delta", watch->non_delta}});
              });
}

}  // namespace

void add_layout_test_functions(TestFunctions& out) {
  out.emplace("compute_native_fit_rect", fit_rect_entry);
  out.emplace("compute_fit_layout", fit_layout_entry);
  out.emplace("apply_fit_layout", apply_entry);
  out.emplace("log_fit_layout",
              [](NativeWebRTCState& /*state*/, const json::Value& args) -> Answer {
                TRY_ARG(label, text_arg(args, 0));
                log_fit_layout(*label, value_arg(args, 1));
                return Answer(nullptr);
              });
  out.emplace("log_segment_runtime",
              [](NativeWebRTCState& /*state*/, const json::Value& args) -> Answer {
                TRY_ARG(label, text_arg(args, 0));
                log_segment_runtime(*label, value_arg(args, 1));
                return Answer(nullptr);
              });
  out.emplace("window_source_size",
              [](NativeWebRTCState& /*state*/, const json::Value& args) -> Answer {
                TRY_ARG(config, config_arg(args, 0));
                return Answer(size_pair(window_source_size(*config)));
              });
  out.emplace("effective_source_size",
              [](NativeWebRTCState& /*state*/, const json::Value& args) -> Answer {
                TRY_ARG(config, config_arg(args, 0));
                return Answer(size_pair(effective_source_size(*config)));
              });
  out.emplace("caps_dimensions", caps_dimensions_entry);
  out.emplace("read_numeric_property", numeric_property_entry);
  out.emplace("request_encoder_keyframe", keyframe_entry);
  add_pad_watchers(out);
  add_pad_holds(out);
}

}  // namespace velmora::native_webrtc
