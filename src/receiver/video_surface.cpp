// The video surface's update follows the page many times a second: an unchanged geometry only
// rebinds the present target; a changed one moves, shapes and rebinds. The surface is a child
// window of the receiver window, so it goes with it and is never destroyed here.
#include "receiver/video_surface.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "platform/shell/shell.h"
#include "platform/window_surface/window_surface.h"

namespace velmora::receiver {

namespace {

using window_surface::Region;
using window_surface::RegionRect;
using window_surface::SurfaceMessageKind;

std::int32_t wrapping_sum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t saturating_sum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(a) + b, INT32_MIN, INT32_MAX));
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) {
      out += separator;
    }
    out += part;
  }
  return out;
}

struct StateCopy {
  std::optional<NativeWindowHandle> surface;
  ReceiverMediaSinkPtr pipeline;
};

std::expected<StateCopy, std::string> copy_state(const SharedReceiverState& state) {
  auto guard = state->lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  return StateCopy{(*guard)->video_surface_window, (*guard)->pipeline};
}

}  // namespace

const logging::LoggerPtr& receiver_commands_log() {
  static const logging::LoggerPtr logger = logging::get("velmoracast_desktop::receiver::commands");
  return logger;
}

VideoSurfaceRecords& video_surface_records() {
  static VideoSurfaceRecords records;
  return records;
}

std::uint64_t cutouts_digest(const std::vector<records::VideoSurfaceCutout>& cutouts) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  for (const auto& c : cutouts) {
    for (std::int32_t field : {c.x, c.y, c.width, c.height, c.radius}) {
      digest = (digest ^ static_cast<std::uint32_t>(field)) * kPrime;
    }
  }
  return digest;
}

Region surface_region(std::int32_t width,
                      std::int32_t height,
                      std::int32_t radius,
                      const std::vector<records::VideoSurfaceCutout>& cutouts) {
  const RegionRect surface{0, 0, width, height};
  const std::int32_t r = std::min(std::min(width, height) / 2, radius);
  Region region =
      r < 1 ? Region::rectangle(0, 0, width, height)
            : Region::round_rectangle(0, 0, static_cast<std::int64_t>(width) + 1,
                                      static_cast<std::int64_t>(height) + 1, 2 * r, 2 * r, surface);
  for (const auto& c : cutouts) {
    if (c.width <= 0 || c.height <= 0) {
      continue;
    }
    const std::int32_t right = wrapping_sum(c.x, c.width);
    const std::int32_t bottom = wrapping_sum(c.y, c.height);
    if (bottom < 0 || right < 0 || std::min(bottom, height) <= std::clamp(c.y, 0, height) ||
        std::min(right, width) <= std::clamp(c.x, 0, width)) {
      continue;
    }
    const std::int32_t right_s = saturating_sum(c.x, c.width);
    const std::int32_t bottom_s = saturating_sum(c.y, c.height);
    const std::int32_t corner = std::min(c.radius, std::min(c.width, c.height) / 2);
    Region hole;
    if (c.radius >= 0 && corner > 0) {
      const std::int64_t hole_right = right_s == INT32_MAX ? INT32_MAX : right_s + 1LL;
      const std::int64_t hole_bottom = bottom_s == INT32_MAX ? INT32_MAX : bottom_s + 1LL;
      hole = Region::round_rectangle(c.x, c.y, hole_right, hole_bottom, 2LL * corner, 2LL * corner,
                                     surface);
    } else {
      hole = Region::rectangle(c.x, c.y, right_s, bottom_s);
    }
    region = region.subtract(hole);
  }
  return region;
}

void handle_surface_message(VideoSurfaceRecords& records,
                            window_surface::VideoSurfaceLayer& layer,
                            window_surface::NativeWindow surface,
                            const window_surface::SurfaceMessage& message) {
  auto& p = records.pointer;
  auto record_position = [&] {
    p.client_x.store(message.x);
    p.client_y.store(message.y);
    p.window_x.store(message.x + p.origin_x.load());
    p.window_y.store(message.y + p.origin_y.load());
  };
  switch (message.kind) {
  case SurfaceMessageKind::mouse_wheel:
    // As raw input would: only while the pointer is over the surface.
    if (message.x >= 0 && message.y >= 0 && message.x < records.geometry.width.load() &&
        message.y < records.geometry.height.load()) {
      record_position();
      p.wheel_delta.fetch_add(message.wheel_delta);
    }
    return;
  case SurfaceMessageKind::left_down:
    record_position();
    p.left_down.store(true);
    p.left_pressed.store(true, std::memory_order_release);
    layer.set_capture(surface);
    receiver_commands_log()->info("[Pontiro Control] native mouse down x={} y={} capture={}",
                                  p.window_x.load(), p.window_y.load(), layer.capture() == surface);
    return;
  case SurfaceMessageKind::left_up:
    record_position();
    p.left_down.store(false);
    p.left_released.store(true, std::memory_order_release);
    layer.release_capture();
    receiver_commands_log()->info("[Pontiro Control] native mouse up x={} y={}", p.window_x.load(),
                                  p.window_y.load());
    return;
  case SurfaceMessageKind::right_down:
    record_position();
    p.right_pressed.store(true, std::memory_order_release);
    receiver_commands_log()->info("[Pontiro Control] native right mouse pressed");
    return;
  case SurfaceMessageKind::middle_down:
    record_position();
    p.middle_pressed.store(true, std::memory_order_release);
    receiver_commands_log()->info("[Pontiro Control] native middle mouse pressed");
    return;
  case SurfaceMessageKind::mouse_move:
  case SurfaceMessageKind::right_up:
  case SurfaceMessageKind::middle_up:
    record_position();
    return;
  }
}

std::expected<void, std::string> update_receiver_video_surface(const VideoSurfaceDeps& deps,
                                                               const VideoSurfaceUpdate& update) {
  auto& layer = *deps.layer;
  auto& geometry = deps.records->geometry;
  auto& pointer = deps.records->pointer;
  std::int32_t x = update.x;
  std::int32_t y = update.y;
  std::int32_t width = update.width;
  std::int32_t height = update.height;
  if (width <= 0 || height <= 0) {
    return std::unexpected("invalid Pontiro video surface size");
  }
  if (!deps.shell->window_exists(kReceiverWindowLabel)) {
    return std::unexpected("phone receiver window is not available");
  }
  auto owner = deps.window_surface->native_handle(kReceiverWindowLabel);
  if (!owner) {
    return std::unexpected(owner.error());
  }
  auto copied = copy_state(deps.state);
  if (!copied) {
    return std::unexpected(copied.error());
  }
  auto hide_recorded = [&] {
    geometry.valid.store(false);
    if (copied->surface && *copied->surface != 0) {
      layer.hide(*copied->surface);
    }
  };
  if (auto shown = deps.shell->is_visible(kReceiverWindowLabel); shown && !*shown) {
    hide_recorded();
    return {};
  }
  if (!update.visible) {
    pointer.left_down.store(false);
    pointer.left_pressed.store(false);
    pointer.left_released.store(false);
    pointer.wheel_delta.store(0);
    hide_recorded();
    return {};
  }
  if (!copied->pipeline) {
    return std::unexpected("Pontiro receiver is not running");
  }
  auto screen = layer.client_to_screen(*owner, {x, y});
  if (!screen) {
    return std::unexpected("failed to locate Pontiro video surface: " + screen.error());
  }
  x = screen->x;
  y = screen->y;
  std::int32_t origin_x = update.x;
  std::int32_t origin_y = update.y;
  auto is_fullscreen = [&] {
    return deps.shell->is_fullscreen(kReceiverWindowLabel).value_or(false);
  };
  if (is_fullscreen()) {
    if (auto client = layer.client_area_on_screen(*owner);
        client && client->width >= 1 && client->height >= 1) {
      x = client->x;
      y = client->y;
      width = client->width;
      height = client->height;
      origin_x = 0;
      origin_y = 0;
    }
  }

  std::optional<NativeWindowHandle> surface = copied->surface;
  bool created = false;
  if (!surface || !layer.is_window(*surface) || layer.owner_of(*surface) != *owner) {
    auto made = layer.create_surface(*owner, {x, y, width, height});
    if (!made) {
      return std::unexpected("failed to create Pontiro video surface: " + made.error());
    }
    surface = *made;
    created = true;
    if (auto guard = deps.state->lock()) {
      (*guard)->video_surface_window = *surface;
    }
    receiver_commands_log()->info("[Pontiro Receiver] embedded video surface created: hwnd=0x{:x}",
                                  *surface);
  }

  const std::int32_t radius = update.radius && *update.radius > 0 ? *update.radius : 0;
  const std::uint64_t digest = cutouts_digest(update.cutouts);
  const ReceiverMediaSinkPtr& pipeline = copied->pipeline;
  if (!created && geometry.valid.load() && geometry.x == x && geometry.y == y &&
      geometry.width.load() == width && geometry.height.load() == height &&
      geometry.radius == radius && geometry.cutouts_digest == digest) {
    if (auto bound =
            pipeline->bind_present_target(*surface, geometry.width.load(), geometry.height.load());
        !bound) {
      return std::unexpected(bound.error());
    }
    const std::uint64_t count = geometry.skip_count.fetch_add(1) + 1;
    if (count == 1 || count % 60 == 0) {
      receiver_commands_log()->info(
          "[Pontiro Receiver] video surface update skipped (geometry unchanged) x{}", count);
    }
    return {};
  }

  const auto before = layer.window_rect(*surface);
  pointer.origin_x.store(origin_x);
  pointer.origin_y.store(origin_y);
  geometry.width.store(width);
  geometry.height.store(height);
  const bool topmost = is_fullscreen() || (deps.always_on_top && deps.always_on_top());
  if (auto placed = layer.place_surface(*surface, {x, y, width, height}, topmost); !placed) {
    return std::unexpected("failed to resize Pontiro video surface: " + placed.error());
  }
  receiver_commands_log()->info(
      "[Pontiro Receiver] video surface applied: screen=({}, {}) {}x{} cutouts={}", x, y, width,
      height, join(records::describe_cutouts(update.cutouts), ","));
  // A region that cannot be set leaves the previous one; nothing to undo.
  (void)layer.set_region(*surface, surface_region(width, height, radius, update.cutouts));
  if (before && (before->width != width || before->height != height)) {
    layer.fill_black(*surface);
  }
  geometry.x = x;
  geometry.y = y;
  geometry.radius = radius;
  geometry.cutouts_digest = digest;
  geometry.valid.store(true);
  if (auto bound = pipeline->bind_present_target(*surface, width, height); !bound) {
    return std::unexpected(bound.error());
  }
  return {};
}

void hide_receiver_video_surface(const SharedReceiverState& state,
                                 VideoSurfaceRecords& records,
                                 window_surface::VideoSurfaceLayer& layer) {
  records.geometry.valid.store(false);
  std::optional<NativeWindowHandle> surface;
  if (auto guard = state->lock()) {
    surface = (*guard)->video_surface_window;
  }
  if (surface && *surface != 0) {
    layer.hide(*surface);
  }
}

void set_receiver_muted(const SharedReceiverState& state, bool muted) {
  receiver_muted.store(muted);
  if (auto guard = state->lock(); guard && (*guard)->pipeline) {
    (*guard)->pipeline->set_audio_muted(muted);
  }
}

void mute_receiver_audio(const SharedReceiverState& state) {
  if (auto guard = state->lock(); guard && (*guard)->pipeline) {
    (*guard)->pipeline->set_audio_muted(true);
  }
}

void restore_receiver_mute(const SharedReceiverState& state) {
  const bool muted = receiver_muted.load();
  if (auto guard = state->lock(); guard && (*guard)->pipeline) {
    (*guard)->pipeline->set_audio_muted(muted);
  }
}

std::expected<std::optional<ReceiverVideoSize>, std::string>
get_receiver_video_size(const SharedReceiverState& state) {
  ReceiverMediaSinkPtr pipeline;
  {
    auto guard = state->lock();
    if (!guard) {
      return std::unexpected(guard.error());
    }
    pipeline = (*guard)->pipeline;
  }
  if (!pipeline) {
    return std::optional<ReceiverVideoSize>{};
  }
  return pipeline->read_effective_crop();
}

}  // namespace velmora::receiver
