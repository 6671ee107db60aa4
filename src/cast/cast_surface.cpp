// The cast surface's window id and its pending press.
#include "cast/cast_surface.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace velmora::cast {

namespace {

std::atomic<std::uint64_t> g_window{0};
std::mutex g_click_mutex;
std::optional<CastSurfaceClick> g_click;  // guarded by g_click_mutex

}  // namespace

std::uint64_t cast_surface_window() {
  return g_window.load();
}

void set_cast_surface_window(std::uint64_t window) {
  g_window.store(window);
}

std::optional<CastSurfaceClick> take_cast_surface_click() {
  std::lock_guard lock(g_click_mutex);
  return std::exchange(g_click, std::nullopt);
}

void record_cast_surface_click(CastSurfaceClick click) {
  std::lock_guard lock(g_click_mutex);
  g_click = click;
}

}  // namespace velmora::cast
