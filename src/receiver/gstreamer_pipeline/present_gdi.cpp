// present_frame_gdi and the process-wide drawing surface behind it.
#include "receiver/gstreamer_pipeline/present_gdi.h"

#include <atomic>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "logging/logging.h"

namespace velmora::receiver {

namespace gdi = window_surface::gdi;

namespace {

constexpr const char* kLogTarget = "velmoracast_desktop::receiver::gstreamer_pipeline";

struct GdiPresentSurface {
  PresentWindow window = 0;
  gdi::MemoryDcPtr memory_dc;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool has_frame = false;
};

std::mutex g_surface_mutex;
std::optional<GdiPresentSurface> g_surface;  // guarded by g_surface_mutex
std::atomic<std::uint64_t> g_draw_count{0};

}  // namespace

bool present_frame_gdi(PresentWindow window,
                       std::int32_t target_width,
                       std::int32_t target_height,
                       std::int32_t frame_width,
                       std::int32_t frame_height,
                       CropRect crop,
                       const std::uint8_t* pixels,
                       std::size_t length,
                       bool allow_fast_scaling) {
  if (window == 0 || pixels == nullptr || target_width < 1 || target_height < 1 ||
      frame_width < 1 || frame_height < 1) {
    return false;
  }
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(frame_width) * 4;
  if (length < row_bytes * static_cast<std::uint64_t>(frame_height)) {
    return false;
  }
  auto geometry =
      compute_present_geometry(target_width, target_height, frame_width, frame_height, crop);
  if (!geometry) {
    return false;
  }
  const PresentGeometry& g = *geometry;
  if (static_cast<std::uint64_t>(g.src_y) + g.src_height > length / row_bytes) {
    return false;
  }
  gdi::WindowDcPtr window_dc = gdi::get_dc(window);
  if (!window_dc) {
    return false;
  }
  const std::uint8_t* rows = pixels + static_cast<std::uint64_t>(g.src_y) * row_bytes;

  std::lock_guard lock(g_surface_mutex);
  if (!g_surface || g_surface->window != window || g_surface->width != target_width ||
      g_surface->height != target_height) {
    g_surface.reset();
    gdi::MemoryDcPtr memory_dc = gdi::create_compatible_dc(*window_dc, target_width, target_height);
    if (!memory_dc) {
      window_dc.reset();  // released before the surface lock, as every path here does
      return false;
    }
    g_surface = GdiPresentSurface{window, std::move(memory_dc), target_width, target_height, false};
  }
  GdiPresentSurface& surface = *g_surface;
  surface.has_frame = false;
  gdi::fill_black(*surface.memory_dc);

  const bool shrinks = g.dst_width < g.src_width || g.dst_height < g.src_height;
  const auto mode = allow_fast_scaling && !shrinks ? gdi::StretchMode::color_on_color
                                                   : gdi::StretchMode::halftone;
  const gdi::Rect dst{g.dst_x, g.dst_y, g.dst_width, g.dst_height};
  const int first = gdi::stretch_dib_bits(*surface.memory_dc, dst, g.src_x, g.src_width,
                                          g.src_height, frame_width, rows, mode);
  int result = first;
  const bool fallback = first <= 0;
  if (fallback) {
    gdi::fill_black(*surface.memory_dc);
    result = gdi::stretch_dib_bits(*surface.memory_dc, dst, g.src_x, g.src_width, g.src_height,
                                   frame_width, rows, gdi::StretchMode::color_on_color);
  }
  surface.has_frame = result > 0;
  const bool blitted = surface.has_frame && gdi::bit_blt(*window_dc, *surface.memory_dc);

  const std::uint64_t count = g_draw_count.fetch_add(1) + 1;
  if (fallback || !blitted || count % 60 == 1) {
    const gdi::ColorRef centre =
        blitted ? gdi::get_pixel(*window_dc, g.dst_x + g.dst_width / 2, g.dst_y + g.dst_height / 2)
                : gdi::kInvalidColor;
    logging::get(kLogTarget)
        ->info("[Cast] draw 实测 #{} tgt={}x{} draw={}x{}@{},{} src={}x{}@{},{} halftone={} "
               "fallback={} stretch={} blt={} 中心=0x{:08X}",
               count, target_width, target_height, g.dst_width, g.dst_height, g.dst_x, g.dst_y,
               g.src_width, g.src_height, g.src_x, g.src_y, first, fallback, result, blitted,
               centre);
  }
  gdi::gdi_flush();
  window_dc.reset();
  return blitted;
}

bool paint_last_frame_gdi(PresentWindow window,
                          gdi::WindowDc* dc,
                          std::int32_t width,
                          std::int32_t height) {
  if (window == 0 || dc == nullptr || width < 1 || height < 1) {
    return false;
  }
  std::lock_guard lock(g_surface_mutex);
  if (!g_surface || g_surface->window != window || !g_surface->has_frame) {
    return false;
  }
  const bool copied = width == g_surface->width && height == g_surface->height
                          ? gdi::bit_blt(*dc, *g_surface->memory_dc)
                          : gdi::stretch_blt(*dc, *g_surface->memory_dc, width, height);
  gdi::gdi_flush();
  return copied;
}

void release_present_surface(PresentWindow window) {
  if (window == 0) {
    return;
  }
  std::lock_guard lock(g_surface_mutex);
  if (g_surface && g_surface->window == window) {
    g_surface.reset();
  }
}

}  // namespace velmora::receiver
