// The URL presenter's state, its XRender path and the fall-back to GDI.
#include "receiver/url_presenter/url_presenter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "base/gst_ptr.h"
#include "logging/logging.h"
#include "platform/window_surface/xrender_target.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/gstreamer_pipeline/present_geometry.h"

namespace velmora::receiver {

namespace {

using Clock = std::chrono::steady_clock;
using window_surface::XRenderTarget;

constexpr const char* kLogTarget = "velmoracast_desktop::receiver::url_presenter";
constexpr auto kTimingWindow = std::chrono::seconds(5);

struct UrlGpuRenderer {
  window_surface::XRenderTargetPtr target;
  std::int32_t bitmap_width = 0;
  std::int32_t bitmap_height = 0;
  std::int32_t target_width = 0;
  std::int32_t target_height = 0;
};

struct UrlPresenterState {
  std::vector<std::uint8_t> scratch;
  std::optional<Clock::time_point> window_started;
  std::optional<UrlWindow> window;
  std::optional<UrlGpuRenderer> gpu;
  base::GstSamplePtr last_sample;
  std::uint64_t frames = 0;
  double total_ms = 0;
  double max_ms = 0;
  bool gdi_only = false;
};

std::mutex g_presenter_mutex;
UrlPresenterState g_state;  // guarded by g_presenter_mutex
// The window whose content the XRender path drew last; read without the lock by repaints.
std::atomic<UrlWindow> g_url_gpu_window{0};

std::mutex g_clock_mutex;
std::function<Clock::time_point()> g_clock;  // guarded by g_clock_mutex

Clock::time_point now() {
  std::lock_guard lock(g_clock_mutex);
  return g_clock ? g_clock() : Clock::now();
}

logging::LoggerPtr log() {
  return logging::get(kLogTarget);
}

// A mapped BGRA picture.
struct Picture {
  GstVideoFrame frame{};
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

bool map_picture(GstSample* sample, Picture& picture) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  GstVideoInfo info;
  if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA) {
    return false;
  }
  if (!gst_video_frame_map(&picture.frame, &info, buffer, GST_MAP_READ)) {
    return false;
  }
  picture.width = GST_VIDEO_FRAME_WIDTH(&picture.frame);
  picture.height = GST_VIDEO_FRAME_HEIGHT(&picture.frame);
  picture.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&picture.frame, 0);
  picture.data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&picture.frame, 0));
  const auto* start = static_cast<const std::uint8_t*>(picture.frame.map[0].data);
  picture.length = picture.frame.map[0].size - static_cast<std::size_t>(picture.data - start);
  const std::uint64_t packed_row = 4ULL * static_cast<std::uint64_t>(std::max(picture.width, 0));
  const bool usable = picture.width >= 1 && picture.height >= 1 && picture.stride >= 0 &&
                      static_cast<std::uint64_t>(picture.stride) >= packed_row &&
                      picture.length >= packed_row + static_cast<std::uint64_t>(picture.stride) *
                                                         (picture.height - 1);
  if (!usable) {
    gst_video_frame_unmap(&picture.frame);
  }
  return usable;
}

void clear_state(UrlPresenterState& state) {
  g_url_gpu_window = 0;
  state = UrlPresenterState{};
}

void disable_gpu(UrlPresenterState& state, const std::string& error) {
  g_url_gpu_window = 0;
  state.gpu.reset();
  state.gdi_only = true;
  log()->warn("[Cast][url][present] GPU unavailable; using GDI: {}", error);
}

// Draws the kept bitmap at width x height, cleared to black around it.
std::expected<void, std::string>
draw_gpu(UrlGpuRenderer& gpu, std::int32_t width, std::int32_t height) {
  if (gpu.target_width != width || gpu.target_height != height) {
    if (auto resized = gpu.target->resize(width, height); !resized) {
      return resized;
    }
    gpu.target_width = width;
    gpu.target_height = height;
  }
  if (!gpu.target->has_bitmap()) {
    return {};
  }
  auto g = compute_present_geometry(width, height, gpu.bitmap_width, gpu.bitmap_height,
                                    {0, 0, gpu.bitmap_width, gpu.bitmap_height});
  if (!g) {
    return {};
  }
  return gpu.target->draw({g->src_x, g->src_y, g->src_width, g->src_height},
                          {g->dst_x, g->dst_y, g->dst_width, g->dst_height});
}

std::expected<void, std::string> present_gpu(UrlPresenterState& state,
                                             UrlWindow window,
                                             std::int32_t width,
                                             std::int32_t height,
                                             const Picture& picture) {
  if (!state.gpu) {
    auto target = XRenderTarget::create(window, width, height);
    if (!target) {
      return std::unexpected(target.error());
    }
    state.gpu = UrlGpuRenderer{std::move(*target), 0, 0, width, height};
    log()->info("[Cast][url][present] GPU hardware target ready source={}x{} target={}x{}",
                picture.width, picture.height, width, height);
  }
  UrlGpuRenderer& gpu = *state.gpu;
  if (gpu.bitmap_width != picture.width || gpu.bitmap_height != picture.height) {
    auto made =
        gpu.target->create_bitmap(picture.width, picture.height, picture.data, picture.stride);
    if (!made) {
      return made;
    }
    gpu.bitmap_width = picture.width;
    gpu.bitmap_height = picture.height;
  } else if (auto copied = gpu.target->copy_into_bitmap(picture.data, picture.stride); !copied) {
    return copied;
  }
  return draw_gpu(gpu, width, height);
}

void record_timing(UrlPresenterState& state,
                   Clock::time_point started,
                   const Picture& picture,
                   std::int32_t width,
                   std::int32_t height) {
  const Clock::time_point end = now();
  const double ms = std::chrono::duration<double, std::milli>(end - started).count();
  state.total_ms += ms;
  state.frames += 1;
  state.max_ms = std::max(state.max_ms, ms);
  if (!state.window_started) {
    state.window_started = end;
  }
  if (end - *state.window_started >= kTimingWindow) {
    log()->info("[Cast][url][present] mode={} source={}x{} target={}x{} frames={} avg_ms={:.2f} "
                "max_ms={:.2f}",
                state.gdi_only ? "gdi" : "gpu", picture.width, picture.height, width, height,
                state.frames, state.total_ms / static_cast<double>(state.frames), state.max_ms);
    state.window_started = end;
    state.frames = 0;
    state.total_ms = 0;
    state.max_ms = 0;
  }
}

bool gdi_forced_by_environment() {
  const char* value = std::getenv("CAST_URL_RENDERER");
  return value != nullptr && std::string_view(value) == "gdi";
}

}  // namespace

bool present_url_frame(UrlWindow window,
                       std::int32_t width,
                       std::int32_t height,
                       GstSample* sample) {
  if (window == 0 || width < 1 || height < 1 || sample == nullptr) {
    return false;
  }
  Picture picture;
  if (!map_picture(sample, picture)) {
    return false;
  }
  const Clock::time_point started = now();
  bool drawn = false;
  {
    std::lock_guard lock(g_presenter_mutex);
    UrlPresenterState& state = g_state;
    if (state.window != window) {
      clear_state(state);
      state.window = window;
      if (gdi_forced_by_environment()) {
        state.gdi_only = true;
        log()->info("[Cast][url][present] GDI forced by CAST_URL_RENDERER");
      }
    }
    state.last_sample.reset(gst_sample_ref(sample));

    bool gpu_drawn = false;
    if (!state.gdi_only) {
      if (auto ok = present_gpu(state, window, width, height, picture); ok) {
        g_url_gpu_window = window;
        gpu_drawn = true;
      } else {
        disable_gpu(state, ok.error());
      }
    }
    if (gpu_drawn) {
      drawn = true;
    } else {
      const std::uint8_t* pixels = picture.data;
      std::size_t length = picture.length;
      const std::size_t packed_row = 4 * static_cast<std::size_t>(picture.width);
      if (static_cast<std::size_t>(picture.stride) != packed_row) {
        state.scratch.resize(packed_row * picture.height);
        for (std::int32_t row = 0; row < picture.height; ++row) {
          std::memcpy(state.scratch.data() + row * packed_row,
                      picture.data + static_cast<std::size_t>(row) * picture.stride, packed_row);
        }
        pixels = state.scratch.data();
        length = state.scratch.size();
      }
      drawn = present_frame_gdi(window, width, height, picture.width, picture.height,
                                {0, 0, picture.width, picture.height}, pixels, length, true);
    }
    record_timing(state, started, picture, width, height);
  }
  gst_video_frame_unmap(&picture.frame);
  return drawn;
}

bool repaint_url_frame(UrlWindow window, std::int32_t width, std::int32_t height) {
  if (window == 0 || width < 1 || height < 1 || window != g_url_gpu_window.load()) {
    return false;
  }
  std::unique_lock lock(g_presenter_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return true;  // a picture is being presented right now
  }
  UrlPresenterState& state = g_state;
  if (state.window != window) {
    return false;
  }
  if (state.gpu) {
    if (auto ok = draw_gpu(*state.gpu, width, height); ok) {
      return true;
    } else {
      disable_gpu(state, ok.error());
    }
  }
  base::GstSamplePtr sample;
  if (state.last_sample) {
    sample.reset(gst_sample_ref(state.last_sample.get()));
  }
  lock.unlock();
  return sample && present_url_frame(window, width, height, sample.get());
}

void reset_url_presenter(std::optional<UrlWindow> window) {
  std::lock_guard lock(g_presenter_mutex);
  if (window && *window != 0 && g_state.window == window) {
    clear_state(g_state);
  }
  if (window) {
    release_present_surface(*window);
  }
}

void set_url_presenter_clock(std::function<Clock::time_point()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

}  // namespace velmora::receiver
