// The monitor rules run in a fixed order and the first that applies decides; every fallback is
// index 0 or the output size, so only a GDI window without a usable rectangle fails a build.
#include "direct_stream/capture_geometry.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "logging/logging.h"
#include "records/json/record.h"
#include "records/records/geometry.h"

namespace velmora::direct_stream {

namespace {

constexpr std::string_view kLogTarget = "velmoracast_desktop::publisher::direct_gstreamer_pipeline";

// An unsigned decimal number with at most one leading "+", nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> index_of_monitor_source(const std::optional<std::string>& source_id) {
  if (!source_id || source_id->size() < 9) {
    return std::nullopt;
  }
  const std::string_view id = *source_id;
  if (!id.starts_with("monitor-") && !id.starts_with("display-")) {
    return std::nullopt;
  }
  return parse_unsigned<std::uint32_t>(id.substr(8));
}

std::optional<records::WindowRect> window_rect(const records::MirrorConfig& request) {
  if (!request.crop_x || !request.crop_y || !request.crop_w || !request.crop_h) {
    return std::nullopt;
  }
  const std::int64_t left = *request.crop_x;
  const std::int64_t top = *request.crop_y;
  return records::WindowRect{left, top, left + *request.crop_w, top + *request.crop_h};
}

records::MonitorDescription describe(const capture::MonitorInfo& monitor, std::size_t index) {
  return records::MonitorDescription{static_cast<std::uint32_t>(index),
                                     monitor.handle,
                                     monitor.x,
                                     monitor.y,
                                     monitor.width,
                                     monitor.height};
}

std::int32_t to_i32(std::uint32_t value) {
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

base::GstCapsPtr raw_caps(std::int32_t width, std::int32_t height) {
  return base::GstCapsPtr(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height",
                                              G_TYPE_INT, height, nullptr));
}

base::GstPtr<GstElement> child(GstElement* pipeline, const char* name) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return nullptr;
  }
  return base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

}  // namespace

std::uint32_t resolve_monitor_index(const records::MirrorConfig& request,
                                    const MonitorList& monitors) {
  static const std::vector<capture::MonitorInfo> no_monitors;
  const auto& list = monitors ? *monitors : no_monitors;
  if (request.monitor_handle) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].handle == *request.monitor_handle) {
        return static_cast<std::uint32_t>(i);
      }
    }
  }
  if (request.monitor_index) {
    if (*request.monitor_index < list.size()) {
      return *request.monitor_index;
    }
  } else if (auto index = index_of_monitor_source(request.source_id);
             index && *index < list.size()) {
    return *index;
  }
  if (auto window = window_rect(request)) {
    std::uint32_t best = 0;
    std::int64_t best_area = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::int64_t area = records::monitor_overlap_area(*window, describe(list[i], i));
      // Later monitors win ties.
      if (area > 0 && area >= best_area) {
        best = static_cast<std::uint32_t>(i);
        best_area = area;
      }
    }
    return best;
  }
  return 0;
}

std::string resolved_capture_line(const records::MirrorConfig& request, std::uint32_t index) {
  return "pontiro-tcp | resolved capture source_id=" + json::to_log(request.source_id) +
         " monitor_index=" + std::to_string(index) +
         " monitor_handle=" + json::to_log(request.monitor_handle);
}

bool is_window_source(const std::optional<std::string>& source_id) {
  return source_id && source_id->starts_with("window-");
}

std::uint64_t window_id_of_source(std::string_view source_id) {
  while (source_id.starts_with("window-")) {
    source_id.remove_prefix(7);
  }
  return parse_unsigned<std::uint64_t>(source_id).value_or(0);
}

FrameSize monitor_capture_size(const MonitorList& monitors, std::uint32_t index, FrameSize output) {
  if (!monitors || index >= monitors->size()) {
    return output;
  }
  const auto& monitor = (*monitors)[index];
  if (monitor.width == 0 || monitor.height == 0) {
    return output;
  }
  return {monitor.width, monitor.height};
}

FrameSize
window_capture_size(const WindowList& windows, std::uint64_t window_id, FrameSize output) {
  if (!windows) {
    return output;
  }
  const auto found = std::ranges::find(*windows, window_id, &capture::WindowInfo::id);
  if (found == windows->end() || found->outer_width == 0 || found->outer_height == 0) {
    return output;
  }
  return {found->outer_width, found->outer_height};
}

std::expected<GdiWindowCrop, std::string> resolve_gdi_window_crop(
    const records::MirrorConfig& request, const MonitorList& monitors, std::uint32_t index) {
  if (!request.crop_x) {
    return std::unexpected(std::string("Selected window has no horizontal position"));
  }
  if (!request.crop_y) {
    return std::unexpected(std::string("Selected window has no vertical position"));
  }
  if (request.crop_w.value_or(0) == 0) {
    return std::unexpected(std::string("Selected window has no usable width"));
  }
  if (request.crop_h.value_or(0) == 0) {
    return std::unexpected(std::string("Selected window has no usable height"));
  }
  if (!monitors) {
    return std::unexpected("Unable to enumerate monitors for window capture: " + monitors.error());
  }
  if (index >= monitors->size()) {
    return std::unexpected("Selected window monitor index " + std::to_string(index) +
                           " is no longer available");
  }
  const auto window = *window_rect(request);
  const auto& monitor = (*monitors)[index];
  const std::int64_t mx = monitor.x;
  const std::int64_t my = monitor.y;
  const std::int64_t mright = mx + monitor.width;
  const std::int64_t mbottom = my + monitor.height;
  const std::int64_t left = std::max(window.left, mx);
  const std::int64_t right = std::min(mright, window.right);
  const std::int64_t top = std::max(window.top, my);
  const std::int64_t bottom = std::min(mbottom, window.bottom);
  if (!(left < right && top < bottom)) {
    return std::unexpected("Selected window does not overlap resolved monitor " +
                           std::to_string(index));
  }
  return GdiWindowCrop{
      .element = "videocrop left=" + std::to_string(left - mx) +
                 " top=" + std::to_string(top - my) + " right=" + std::to_string(mright - right) +
                 " bottom=" + std::to_string(mbottom - bottom),
      .width = static_cast<std::uint32_t>(right - left),
      .height = static_cast<std::uint32_t>(bottom - top),
  };
}

std::expected<CaptureSource, std::string> build_capture_source(const records::MirrorConfig& request,
                                                               CaptureBackend backend,
                                                               std::uint32_t monitor_index,
                                                               capture::Capture& capture,
                                                               FrameSize output) {
  const auto log = logging::get(kLogTarget);
  const std::string index = std::to_string(monitor_index);
  const std::string gdi_source =
      "gdiscreencapsrc monitor=" + index + " do-timestamp=true cursor=true";
  if (is_window_source(request.source_id)) {
    if (backend == CaptureBackend::d3d11) {
      const std::uint64_t id = window_id_of_source(*request.source_id);
      return CaptureSource{
          .element = "d3d11screencapturesrc window-handle=" + std::to_string(id) +
                     " capture-api=wgc do-timestamp=true show-cursor=true",
          .crop = std::nullopt,
          .captured = window_capture_size(capture.list_windows(), id, output),
      };
    }
    auto crop = resolve_gdi_window_crop(request, capture.list_monitors(), monitor_index);
    if (!crop) {
      return std::unexpected(std::move(crop.error()));
    }
    log->info("pontiro-tcp | GDI window capture source_id={} monitor={} crop={} size={}x{}",
              json::to_log(request.source_id), monitor_index, crop->element, crop->width,
              crop->height);
    return CaptureSource{.element = gdi_source,
                         .crop = std::move(crop->element),
                         .captured = {crop->width, crop->height}};
  }
  CaptureSource out;
  if (backend == CaptureBackend::gdi) {
    out.element = gdi_source;
  } else if (request.monitor_handle.value_or(0) != 0) {
    const std::string handle = std::to_string(*request.monitor_handle);
    log->info("pontiro-tcp | D3D11 monitor capture via HMONITOR handle={} (index {})", handle,
              monitor_index);
    out.element =
        "d3d11screencapturesrc monitor-handle=" + handle + " do-timestamp=true show-cursor=true";
  } else {
    out.element =
        "d3d11screencapturesrc monitor-index=" + index + " do-timestamp=true show-cursor=true";
  }
  out.captured = monitor_capture_size(capture.list_monitors(), monitor_index, output);
  return out;
}

base::FitRect
capture_fit_rect(const std::optional<std::string>& fit_mode, FrameSize captured, FrameSize output) {
  return base::compute_fit_rect(fit_mode.value_or("contain"), to_i32(captured.width),
                                to_i32(captured.height), to_i32(output.width),
                                to_i32(output.height));
}

void apply_fit_mode(GstElement* pipeline,
                    std::string_view mode,
                    FrameSize captured,
                    FrameSize output) {
  const base::FitRect fit =
      base::compute_fit_rect(mode, to_i32(captured.width), to_i32(captured.height),
                             to_i32(output.width), to_i32(output.height));
  if (auto scale_caps = child(pipeline, "precompose_scale_caps")) {
    // Width and height only: the format and aspect ratio stay as negotiated.
    auto caps = raw_caps(fit.width, fit.height);
    g_object_set(scale_caps.get(), "caps", caps.get(), nullptr);
  }
  if (auto compositor = child(pipeline, "fit_comp")) {
    if (base::GstPtr<GstPad> pad{gst_element_get_static_pad(compositor.get(), "sink_0")}) {
      g_object_set(pad.get(), "xpos", fit.x, "ypos", fit.y, "width", fit.width, "height",
                   fit.height, nullptr);
    }
  }
  if (auto out_caps = child(pipeline, "fit_outcaps")) {
    auto caps = raw_caps(to_i32(output.width), to_i32(output.height));
    g_object_set(out_caps.get(), "caps", caps.get(), nullptr);
  }
  logging::get(kLogTarget)
      ->info("pontiro-tcp | [DirectGStreamerPipeline] Dynamically updated fit_mode to '{}'", mode);
}

}  // namespace velmora::direct_stream
