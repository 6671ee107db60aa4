// Metric ratios are rounded to three places so the logs and diagnostics read the same on every
// host; sizes and offsets stay exact.
#include "native_webrtc/fit_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/fit_rect.h"
#include "base/gst_caps_filter.h"
#include "base/gst_ptr.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "platform/window_size/window_size.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::string_view kWindowPrefix = "window-";

double r3(double value) {
  return std::round(value * 1000.0) / 1000.0;
}

double ratio(double numerator, double denominator) {
  return denominator > 0 ? r3(numerator / denominator) : 0.0;
}

std::string size_text(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string raw_caps(std::int64_t width, std::int64_t height) {
  return "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
         ",pixel-aspect-ratio=1/1";
}

json::Value metrics_of(std::string_view mode,
                       std::int64_t sw,
                       std::int64_t sh,
                       std::int64_t tw,
                       std::int64_t th,
                       const NativeFitRect& r) {
  const std::int64_t vw = std::max<std::int64_t>(0, std::min<std::int64_t>(tw, r.width));
  const std::int64_t vh = std::max<std::int64_t>(0, std::min<std::int64_t>(th, r.height));
  const std::int64_t right = std::int64_t{r.x} + r.width;
  const std::int64_t bottom = std::int64_t{r.y} + r.height;
  const bool source_known = sw > 0 && sh > 0;
  const bool target_known = tw > 0 && th > 0;
  return {
      {"fit_mode", std::string(mode)},
      {"source_size", size_text(sw, sh)},
      {"source_aspect_ratio", ratio(double(sw), double(sh))},
      {"target_size", size_text(tw, th)},
      {"target_aspect_ratio", ratio(double(tw), double(th))},
      {"contain_scale",
       source_known ? r3(std::min(double(tw) / double(sw), double(th) / double(sh))) : 0.0},
      {"fill_scale_x", ratio(double(tw), double(sw))},
      {"fill_scale_y", ratio(double(th), double(sh))},
      {"displayed_size", size_text(vw, vh)},
      {"scaled_size", size_text(r.width, r.height)},
      {"displayed_width_ratio", ratio(double(vw), double(tw))},
      {"displayed_height_ratio", ratio(double(vh), double(th))},
      {"displayed_area_ratio",
       target_known ? r3((double(vw) * double(vh)) / (double(tw) * double(th))) : 0.0},
      {"padding_left", std::max<std::int64_t>(0, r.x)},
      {"padding_right", std::max<std::int64_t>(0, tw - right)},
      {"padding_top", std::max<std::int64_t>(0, r.y)},
      {"padding_bottom", std::max<std::int64_t>(0, th - bottom)},
      {"crop_left", std::max<std::int64_t>(0, -std::int64_t{r.x})},
      {"crop_right", std::max<std::int64_t>(0, right - tw)},
      {"crop_top", std::max<std::int64_t>(0, -std::int64_t{r.y})},
      {"crop_bottom", std::max<std::int64_t>(0, bottom - th)},
  };
}

// A member as log text: texts as they are, anything else "-".
std::string text_or_dash(const json::Value& object, const char* key) {
  if (!object.is_object()) {
    return "-";
  }
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "-";
}

// Shortest text that reads back to the same double; 1.0 prints "1".
std::string number_text(const json::Value& object, const char* key) {
  if (!object.is_object()) {
    return "0";
  }
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) {
    return "0";
  }
  if (found->is_number_integer()) {
    return found->dump();
  }
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, found->get<double>());
  return error == std::errc() ? std::string(buffer, end) : "0";
}

// Paddings and crops as signed 64-bit integers; a floating-point value prints 0.
std::string integer_text(const json::Value& object, const char* key) {
  if (!object.is_object()) {
    return "0";
  }
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) {
    return "0";
  }
  return std::to_string(found->get<std::int64_t>());
}

std::optional<std::int32_t> integer_member(const json::Value& runtime, const char* key) {
  auto found = runtime.find(key);
  if (found == runtime.end() || !found->is_number_integer()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(found->get<std::int64_t>());
}

// Sets `caps` on the named capsfilter when the runtime carries that member as a text.
std::expected<void, std::string> set_caps_member(GstElement* pipeline,
                                                 const json::Value& runtime,
                                                 const char* key,
                                                 const std::string& parse_failure,
                                                 const std::string& missing_element) {
  auto found = runtime.find(key);
  if (found == runtime.end() || !found->is_string()) {
    return {};
  }
  const auto& text = found->get_ref<const std::string&>();
  base::GstCapsPtr caps(gst_caps_from_string(text.c_str()));
  if (!caps) {
    return std::unexpected(parse_failure + " `" + text + "`: the text is not a caps description");
  }
  base::GstPtr<GstElement> element(pipeline != nullptr && GST_IS_BIN(pipeline)
                                       ? gst_bin_get_by_name(GST_BIN(pipeline), key)
                                       : nullptr);
  if (!element) {
    return std::unexpected(missing_element);
  }
  base::set_filter_caps(element.get(), caps.get());
  return {};
}

std::expected<void, std::string> place_on_compositor(
    GstElement* pipeline, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  base::GstPtr<GstElement> compositor(pipeline != nullptr && GST_IS_BIN(pipeline)
                                          ? gst_bin_get_by_name(GST_BIN(pipeline), "fit_comp")
                                          : nullptr);
  if (!compositor) {
    return std::unexpected(std::string("Native WebRTC fit compositor not found"));
  }
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(compositor.get(), "sink_0"));
  if (!pad) {
    return std::unexpected(std::string("Native WebRTC fit compositor sink_0 pad not found"));
  }
  g_object_set(pad.get(), "xpos", gint{x}, "ypos", gint{y}, "width", gint{width}, "height",
               gint{height}, nullptr);
  return {};
}

// "window-<id>" (prefix possibly repeated, "+" allowed before the number) to the window id.
std::optional<std::uint32_t> window_id(const std::optional<std::string>& source_id) {
  if (!source_id || source_id->size() < kWindowPrefix.size() ||
      !source_id->starts_with(kWindowPrefix)) {
    return std::nullopt;
  }
  std::string_view rest = *source_id;
  while (rest.starts_with(kWindowPrefix)) {
    rest.remove_prefix(kWindowPrefix.size());
  }
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
  }
  std::uint32_t id = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return id;
}

std::pair<std::uint32_t, std::uint32_t> configured_size(const records::NativeWebRTCConfig& c) {
  return {c.source_width.value_or(c.width), c.source_height.value_or(c.height)};
}

}  // namespace

NativeFitRect compute_native_fit_rect(std::string_view fit_mode,
                                      std::int32_t source_width,
                                      std::int32_t source_height,
                                      std::int32_t target_width,
                                      std::int32_t target_height) {
  if (source_width <= 0 || source_height <= 0 || target_width <= 0 || target_height <= 0) {
    return {std::max(target_width, 1), std::max(target_height, 1), 0, 0};
  }
  if (fit_mode == "fill") {
    return {target_width, target_height, 0, 0};
  }
  const bool cover = fit_mode == "cover";
  const double scale =
      base::fit_scale(fit_mode, source_width, source_height, target_width, target_height);
  std::int32_t w = base::round_to_i32(source_width * scale);
  std::int32_t h = base::round_to_i32(source_height * scale);
  if (cover) {
    w = std::max(w, 1);
    h = std::max(h, 1);
  } else {
    w = std::clamp(w, 1, target_width);
    h = std::clamp(h, 1, target_height);
  }
  return {w, h, static_cast<std::int32_t>((std::int64_t{target_width} - w) / 2),
          static_cast<std::int32_t>((std::int64_t{target_height} - h) / 2)};
}

FitLayout compute_fit_layout(std::string_view fit_mode,
                             std::int32_t target_width,
                             std::int32_t target_height,
                             std::int32_t source_width,
                             std::int32_t source_height) {
  NativeFitRect r =
      compute_native_fit_rect(fit_mode, source_width, source_height, target_width, target_height);
  json::Value runtime = {
      {"precompose_scale_caps", raw_caps(std::max(r.width, 1), std::max(r.height, 1))},
      {"fit_x", r.x},
      {"fit_y", r.y},
      {"fit_width", r.width},
      {"fit_height", r.height},
      {"fit_outcaps", raw_caps(target_width, target_height)},
  };
  FitLayout out;
  out.pipeline_fragment =
      "compositor name=fit_comp background=black sink_0::xpos=" + std::to_string(r.x) +
      " sink_0::ypos=" + std::to_string(r.y) + " sink_0::width=" + std::to_string(r.width) +
      " sink_0::height=" + std::to_string(r.height) +
      " ! capsfilter name=fit_outcaps caps=" + raw_caps(target_width, target_height);
  out.layout = {
      {"fit_mode", std::string(fit_mode)},
      {"segment_kind", "fit_compositor"},
      {"metrics",
       metrics_of(fit_mode, source_width, source_height, target_width, target_height, r)},
      {"runtime", std::move(runtime)},
  };
  return out;
}

std::expected<json::Value, std::string>
apply_fit_layout(NativeWebRTCState& state, GstElement* pipeline, const json::Value& layout) {
  const json::Value* runtime = nullptr;
  if (layout.is_object()) {
    if (auto found = layout.find("runtime"); found != layout.end() && found->is_object()) {
      runtime = &*found;
    }
  }
  if (runtime == nullptr) {
    return std::unexpected(std::string("Native WebRTC fit runtime missing"));
  }
  std::int32_t place[4] = {};
  const char* keys[4] = {"fit_x", "fit_y", "fit_width", "fit_height"};
  for (int i = 0; i < 4; ++i) {
    auto value = integer_member(*runtime, keys[i]);
    if (!value) {
      return std::unexpected("Native WebRTC " + std::string(keys[i]) + " missing");
    }
    place[i] = *value;
  }
  if (auto set = set_caps_member(pipeline, *runtime, "precompose_scale_caps",
                                 "Failed to parse precompose scale caps",
                                 "Native WebRTC precompose_scale_caps element not found");
      !set) {
    return std::unexpected(set.error());
  }
  if (auto placed = place_on_compositor(pipeline, place[0], place[1], place[2], place[3]);
      !placed) {
    return std::unexpected(placed.error());
  }
  if (auto set =
          set_caps_member(pipeline, *runtime, "fit_outcaps", "Failed to parse fit_outcaps caps",
                          "Native WebRTC fit_outcaps element not found");
      !set) {
    return std::unexpected(set.error());
  }
  json::Value keyframe =
      request_encoder_keyframe(state, pipeline, "layout_apply", false, false, false);
  if (auto metrics = layout.find("metrics"); metrics != layout.end()) {
    native_log()->info(
        "[Native WebRTC][FitApply] mode={} source={} target={} displayed={} "
        "precompose={} fit_outcaps={}",
        text_or_dash(*metrics, "fit_mode"), text_or_dash(*metrics, "source_size"),
        text_or_dash(*metrics, "target_size"), text_or_dash(*metrics, "displayed_size"),
        text_or_dash(*runtime, "precompose_scale_caps"), text_or_dash(*runtime, "fit_outcaps"));
  }
  auto precompose = runtime->find("precompose_scale_caps");
  return json::Value{
      {"precompose_scale_caps", precompose != runtime->end() ? *precompose : json::Value()},
      {"fit_pad",
       {{"xpos", place[0]}, {"ypos", place[1]}, {"width", place[2]}, {"height", place[3]}}},
      {"keyframe_request", std::move(keyframe)},
  };
}

void log_fit_layout(std::string_view label, const json::Value& m) {
  native_log()->info(
      "[Native WebRTC][{}] mode={} source={}({}) target={}({}) displayed={} scaled={} "
      "width_ratio={} height_ratio={} area_ratio={} padding(L/R/T/B)={}/{}/{}/{} "
      "crop(L/R/T/B)={}/{}/{}/{} fill_scale(x/y)={}/{} contain_scale={}",
      label, text_or_dash(m, "fit_mode"), text_or_dash(m, "source_size"),
      number_text(m, "source_aspect_ratio"), text_or_dash(m, "target_size"),
      number_text(m, "target_aspect_ratio"), text_or_dash(m, "displayed_size"),
      text_or_dash(m, "scaled_size"), number_text(m, "displayed_width_ratio"),
      number_text(m, "displayed_height_ratio"), number_text(m, "displayed_area_ratio"),
      integer_text(m, "padding_left"), integer_text(m, "padding_right"),
      integer_text(m, "padding_top"), integer_text(m, "padding_bottom"),
      integer_text(m, "crop_left"), integer_text(m, "crop_right"), integer_text(m, "crop_top"),
      integer_text(m, "crop_bottom"), number_text(m, "fill_scale_x"),
      number_text(m, "fill_scale_y"), number_text(m, "contain_scale"));
}

void log_segment_runtime(std::string_view label, const json::Value& layout) {
  std::string runtime = "{}";
  if (layout.is_object()) {
    if (auto found = layout.find("runtime"); found != layout.end()) {
      runtime = json::write_compact(*found);
    }
  }
  native_log()->info("[Native WebRTC][{}Runtime] segment_kind={} runtime={}", label,
                     text_or_dash(layout, "segment_kind"), runtime);
}

std::pair<std::uint32_t, std::uint32_t>
window_source_size(const records::NativeWebRTCConfig& config) {
  if (auto id = window_id(config.source_id)) {
    for (const auto& window : window_size::make_window_list()->windows()) {
      if (window.id == *id && window.client_width.value_or(0) != 0 &&
          window.client_height.value_or(0) != 0) {
        return {*window.client_width, *window.client_height};
      }
    }
  }
  return configured_size(config);
}

std::pair<std::uint32_t, std::uint32_t>
effective_source_size(const records::NativeWebRTCConfig& config) {
  if (config.source_id && config.source_id->starts_with(kWindowPrefix)) {
    auto live = window_source_size(config);
    if (live.first > 0 && live.second > 0) {
      return live;
    }
  }
  return configured_size(config);
}

std::optional<std::pair<std::int32_t, std::int32_t>> caps_dimensions(const GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) {
    return std::nullopt;
  }
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const GValue* width = gst_structure_get_value(s, "width");
  const GValue* height = gst_structure_get_value(s, "height");
  if (width == nullptr || height == nullptr || !G_VALUE_HOLDS_INT(width) ||
      !G_VALUE_HOLDS_INT(height)) {
    return std::nullopt;
  }
  std::int32_t w = g_value_get_int(width);
  std::int32_t h = g_value_get_int(height);
  if (w <= 0 || h <= 0) {
    return std::nullopt;
  }
  return std::pair{w, h};
}

}  // namespace velmora::native_webrtc
