// The compare-and-store of the source size happens under the configuration lock; layouts are
// computed and applied outside it, so a caps event never waits for a property set elsewhere.
#include "native_webrtc/relayout.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "native_webrtc/fit_layout.h"
#include "native_webrtc/log.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::string_view kWindowPrefix = "window-";
constexpr double kDivergenceTolerance = 0.12;

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const Size&) const = default;
};

Size to_size(std::uint32_t width, std::uint32_t height) {
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

Size stored_size(const records::NativeWebRTCConfig& config) {
  return to_size(config.source_width.value_or(0), config.source_height.value_or(0));
}

Size target_size(const records::NativeWebRTCConfig& config) {
  return to_size(config.width, config.height);
}

std::string fit_mode_of(const records::NativeWebRTCConfig& config) {
  return config.fit_mode.value_or("contain");
}

void store_size(records::NativeWebRTCConfig& config, Size size) {
  config.source_width = static_cast<std::uint32_t>(size.width);
  config.source_height = static_cast<std::uint32_t>(size.height);
}

bool diverges(std::int32_t observed, std::int32_t live) {
  return std::abs(static_cast<double>(observed) - static_cast<double>(live)) /
             static_cast<double>(live) >
         kDivergenceTolerance;
}

// Caps that disagree with the live window by more than the tolerance on either side.
bool inconsistent_with_window(Size observed, Size live) {
  if (observed.width <= 0 || observed.height <= 0 || live.width <= 0 || live.height <= 0) {
    return true;
  }
  return diverges(observed.width, live.width) || diverges(observed.height, live.height);
}

// What one caps event saw, taken under the configuration lock.
struct CapsReading {
  bool window = false;
  bool changed = false;
  Size live;
  Size previous;
  Size target;
  std::string fit_mode;
};

std::optional<CapsReading> compare_and_store_caps(NativeWebRTCState& state, Size observed) {
  auto config = state.config.lock();
  if (!config || !**config) {
    return std::nullopt;
  }
  auto& stored = ***config;
  CapsReading reading;
  reading.window = is_window_capture(stored);
  reading.previous = stored_size(stored);
  reading.target = target_size(stored);
  reading.fit_mode = fit_mode_of(stored);
  Size candidate = observed;
  if (reading.window) {
    auto [width, height] = window_source_size(stored);
    reading.live = to_size(width, height);
    candidate = reading.live.width > 0 && reading.live.height > 0 ? reading.live : reading.previous;
  }
  if (candidate != reading.previous) {
    store_size(stored, candidate);
    reading.changed = true;
  }
  return reading;
}

json::Value caps_record_data(Size observed, const CapsReading& r) {
  return {{"observed_source_width", observed.width},
          {"observed_source_height", observed.height},
          {"live_window_width", r.live.width},
          {"live_window_height", r.live.height},
          {"previous_source_width", r.previous.width},
          {"previous_source_height", r.previous.height},
          {"fit_mode", r.fit_mode},
          {"target_width", r.target.width},
          {"target_height", r.target.height}};
}

}  // namespace

bool is_window_capture(const records::NativeWebRTCConfig& config) {
  return config.source_id && config.source_id->starts_with(kWindowPrefix);
}

void relayout_for_source_caps(NativeWebRTCState& state, GstElement* pipeline, const GstCaps* caps) {
  auto dimensions = caps_dimensions(caps);
  if (!dimensions) {
    return;
  }
  Size observed{dimensions->first, dimensions->second};
  auto reading = compare_and_store_caps(state, observed);
  if (!reading) {
    return;
  }
  const auto& r = *reading;
  if (r.window && inconsistent_with_window(observed, r.live)) {
    native_log()->info("[Native WebRTC][FitSourceCapsIgnored] ignored window source caps {}x{} "
                       "live_window={}x{} previous={}x{} mode={} target={}x{}",
                       observed.width, observed.height, r.live.width, r.live.height,
                       r.previous.width, r.previous.height, r.fit_mode, r.target.width,
                       r.target.height);
    push_recent_event(state, "fit_source_caps_ignored",
                      "Ignored observed source caps because they diverged from the selected "
                      "window geometry",
                      caps_record_data(observed, r));
  }
  if (!r.changed) {
    return;
  }
  Size source = r.window ? r.live : observed;
  auto layout =
      compute_fit_layout(r.fit_mode, r.target.width, r.target.height, source.width, source.height)
          .layout;
  auto applied = apply_fit_layout(state, pipeline, layout);
  if (!applied) {
    native_log()->warn(
        "[Native WebRTC][FitSourceCaps] failed to apply layout from actual source caps {}x{}: {}",
        observed.width, observed.height, applied.error());
    return;
  }
  const char* strategy = r.window ? "live_window_geometry" : "observed_caps";
  native_log()->info("[Native WebRTC][FitSourceCaps] layout source={}x{} observed={}x{} "
                     "live_window={}x{} previous={}x{} mode={} target={}x{} strategy={}",
                     source.width, source.height, observed.width, observed.height, r.live.width,
                     r.live.height, r.previous.width, r.previous.height, r.fit_mode, r.target.width,
                     r.target.height, strategy);
  json::Value data = caps_record_data(observed, r);
  data["layout_source_width"] = source.width;
  data["layout_source_height"] = source.height;
  data["apply_strategy"] = strategy;
  data["layout"] = std::move(layout);
  data["apply_result"] = std::move(*applied);
  if (r.window) {
    push_recent_event(state, "fit_live_window_updated",
                      "Updated live layout using selected window geometry for window capture",
                      std::move(data));
  } else {
    push_recent_event(state, "fit_source_caps_updated",
                      "Updated live layout using observed source caps before scaling",
                      std::move(data));
  }
}

void place_fit_pad(NativeWebRTCState& state, GstPad* pad, const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) {
    return;
  }
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint caps_width = 0;
  gint caps_height = 0;
  if (!gst_structure_get_int(s, "width", &caps_width) ||
      !gst_structure_get_int(s, "height", &caps_height)) {
    return;
  }
  auto config = state.config.lock();
  if (!config || !**config) {
    return;
  }
  const auto& stored = ***config;
  Size source{caps_width, caps_height};
  if (is_window_capture(stored)) {
    auto [width, height] = effective_source_size(stored);
    if (width > 0 && height > 0) {
      source = to_size(width, height);
    }
  }
  Size target = target_size(stored);
  auto rect = compute_native_fit_rect(fit_mode_of(stored), source.width, source.height,
                                      target.width, target.height);
  // The lock stays held until all four are set, so a concurrent placement cannot interleave.
  g_object_set(pad, "xpos", rect.x, nullptr);
  g_object_set(pad, "ypos", rect.y, nullptr);
  g_object_set(pad, "width", rect.width, nullptr);
  g_object_set(pad, "height", rect.height, nullptr);
}

WindowGeometryOutcome update_layout_for_window_geometry(NativeWebRTCState& state,
                                                        GstElement* pipeline,
                                                        std::int32_t width,
                                                        std::int32_t height,
                                                        std::string_view trigger) {
  if (width <= 0 || height <= 0) {
    return std::nullopt;
  }
  Size size{width, height};
  Size previous;
  Size target;
  std::string fit_mode;
  {
    auto config = state.config.lock();
    if (!config) {
      return std::unexpected(std::string("Failed to lock Native WebRTC config"));
    }
    if (!**config || !is_window_capture(***config) || stored_size(***config) == size) {
      return std::nullopt;
    }
    auto& stored = ***config;
    previous = stored_size(stored);
    store_size(stored, size);
    target = target_size(stored);
    fit_mode = fit_mode_of(stored);
  }
  auto layout = compute_fit_layout(fit_mode, target.width, target.height, width, height).layout;
  auto applied = apply_fit_layout(state, pipeline, layout);
  if (!applied) {
    return std::unexpected(applied.error());
  }
  note_window_geometry_layout(state, layout, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height));
  json::Value data{{"trigger", trigger},
                   {"source_width", width},
                   {"source_height", height},
                   {"previous_source_width", previous.width},
                   {"previous_source_height", previous.height},
                   {"target_width", target.width},
                   {"target_height", target.height},
                   {"fit_mode", fit_mode},
                   {"layout", std::move(layout)},
                   {"apply_result", std::move(*applied)}};
  push_recent_event(state, "window_geometry_updated",
                    "Updated layout after selected window geometry changed", data);
  native_log()->info("[Native WebRTC][WindowGeometry] trigger={} source={}x{} previous={}x{} "
                     "mode={} target={}x{}",
                     trigger, width, height, previous.width, previous.height, fit_mode,
                     target.width, target.height);
  return data;
}

}  // namespace velmora::native_webrtc
