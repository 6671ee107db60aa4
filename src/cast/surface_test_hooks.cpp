// The picture is a small BGRA sample: the presenter scales it to the surface.
#include "cast/surface_test_hooks.h"

#include <cstdint>
#include <expected>
#include <string>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "base/gst_ptr.h"
#include "cast/cast_surface.h"
#include "gst_runtime/startup.h"
#include "ipc/ipc.h"
#include "receiver/url_presenter/url_presenter.h"
#include "records/json/value.h"

namespace velmora::cast {

namespace {

using Answer = std::expected<json::Value, std::string>;

constexpr int kSide = 16;

base::GstSamplePtr solid_sample(std::uint32_t rgb) {
  base::GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width",
                                            G_TYPE_INT, kSide, "height", G_TYPE_INT, kSide,
                                            nullptr));
  base::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, kSide * kSide * 4, nullptr));
  GstMapInfo map;
  if (!caps || !buffer || !gst_buffer_map(buffer.get(), &map, GST_MAP_WRITE)) {
    return nullptr;
  }
  for (gsize i = 0; i + 3 < map.size; i += 4) {
    map.data[i] = static_cast<guint8>(rgb & 0xFF);
    map.data[i + 1] = static_cast<guint8>((rgb >> 8) & 0xFF);
    map.data[i + 2] = static_cast<guint8>((rgb >> 16) & 0xFF);
    map.data[i + 3] = 0xFF;
  }
  gst_buffer_unmap(buffer.get(), &map);
  return base::GstSamplePtr(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
}

Answer present(const json::Value& args) {
  const std::uint64_t window = cast_surface_window();
  if (window == 0) {
    return std::unexpected(std::string("test_cast_surface: no cast surface"));
  }
  if (!gst_is_initialized() && !gst::configure_and_init_gstreamer().init) {
    return std::unexpected(std::string("test_cast_surface: GStreamer did not start"));
  }
  auto sample = solid_sample(args.value("rgb", std::uint32_t{0}));
  if (!sample) {
    return std::unexpected(std::string("test_cast_surface: no sample"));
  }
  return json::Value(receiver::present_url_frame(window, args.value("width", 0),
                                                 args.value("height", 0), sample.get()));
}

Answer handle(const json::Value& args) {
  const std::string action = args.value("action", std::string());
  if (action == "window") {
    return json::Value(cast_surface_window());
  }
  if (action == "present") {
    return present(args);
  }
  return std::unexpected(std::string("test_cast_surface: unknown action"));
}

}  // namespace

void install_surface_test_hooks(app::App& /*app*/) {
  ipc::answer_ahead("test_cast_surface", handle);
}

}  // namespace velmora::cast
