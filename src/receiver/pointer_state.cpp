// The pointer snapshot. The surface's latches and wheel are taken with exchanges, so an event
// that lands during a poll is reported by the next one; the window look-up hops to the main
// thread, where the shell and GDK live.
#include "receiver/pointer_state.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "platform/shell/shell.h"
#include "platform/window_surface/window_surface.h"
#include "receiver/gstreamer_pipeline/present_geometry.h"
#include "receiver/session.h"

namespace velmora::receiver {

PhonePosition map_pointer_to_phone(std::int32_t width,
                                   std::int32_t height,
                                   const std::optional<ReceiverVideoSize>& crop,
                                   std::int32_t cx,
                                   std::int32_t cy) {
  if (!crop || crop->frame_width <= 0 || crop->frame_height <= 0 || crop->content_width <= 0 ||
      crop->content_height <= 0) {
    return {};
  }
  // The drawn part of the frame: the crop, less what the presenter trims off to fill.
  double drawn_x = crop->content_x;
  double drawn_y = crop->content_y;
  double drawn_width = crop->content_width;
  double drawn_height = crop->content_height;
  if (auto g = compute_present_geometry(
          width, height, crop->frame_width, crop->frame_height,
          CropRect{crop->content_x, crop->content_y, crop->content_width, crop->content_height})) {
    drawn_x = g->src_x;
    drawn_y = g->src_y;
    drawn_width = g->src_width;
    drawn_height = g->src_height;
  }
  const double w = width;
  const double h = height;
  const double scale = std::min(w / drawn_width, h / drawn_height);
  const double shown_width = scale * drawn_width;
  const double shown_height = scale * drawn_height;
  const double u = (cx - (w - shown_width) / 2) / shown_width;
  const double v = (cy - (h - shown_height) / 2) / shown_height;
  PhonePosition out;
  out.inside = u >= 0 && u <= 1 && v >= 0 && v <= 1;
  const double phone_u = (drawn_x - crop->content_x + u * drawn_width) / crop->content_width;
  const double phone_v = (drawn_y - crop->content_y + v * drawn_height) / crop->content_height;
  out.x = std::clamp(phone_u, 0.0, 1.0);
  out.y = std::clamp(phone_v, 0.0, 1.0);
  return out;
}

namespace {

using WindowLookup = std::expected<window_surface::NativeWindow, std::string>;

WindowLookup receiver_window(shell::Shell& shell, window_surface::WindowSurface& surface) {
  if (!shell.window_exists(kReceiverWindowLabel)) {
    return std::unexpected("phone receiver window is not available");
  }
  auto handle = surface.native_handle(kReceiverWindowLabel);
  if (!handle) {
    return std::unexpected(handle.error());
  }
  return *handle;
}

}  // namespace

boost::asio::awaitable<std::expected<records::ReceiverPointerState, std::string>>
get_receiver_pointer_state(PointerStateDeps deps) {
  using Result = std::expected<records::ReceiverPointerState, std::string>;
  std::function<WindowLookup()> lookup = [shell = deps.shell, surface = deps.window_surface] {
    return receiver_window(*shell, *surface);
  };
  auto& layer = *deps.layer;
  // A known window spares the poll its trip to the main thread, where it would wait behind the
  // loop's other work; the look-up's failures keep their order before the pointer's.
  const window_surface::NativeWindow known =
      deps.known_window ? deps.known_window->handle.load(std::memory_order_acquire) : 0;
  WindowLookup window = known;
  std::expected<window_surface::PointerQuery, std::string> query = std::unexpected(std::string());
  std::expected<window_surface::ScreenPoint, std::string> cursor = std::unexpected(std::string());
  if (known != 0) {
    query = layer.query_pointer();
    if (query) {
      cursor = layer.screen_to_client(known, query->position);
    }
  }
  if (known == 0 || !query || !cursor) {
    window = co_await base::run_via<WindowLookup>(deps.post_to_main, lookup);
    if (deps.known_window) {
      deps.known_window->handle.store(window ? *window : 0, std::memory_order_release);
    }
    if (!window) {
      co_return Result(std::unexpect, window.error());
    }
    query = layer.query_pointer();
    if (!query) {
      co_return Result(std::unexpect, query.error());
    }
    cursor = layer.screen_to_client(*window, query->position);
    if (!cursor) {
      co_return Result(std::unexpect, cursor.error());
    }
  }
  std::optional<CastSurfacePress> cast_press;
  if (deps.take_cast_surface_click) {
    cast_press = deps.take_cast_surface_click();
  }

  auto& p = deps.records->pointer;
  const bool left_pressed = p.left_pressed.exchange(false, std::memory_order_acq_rel);
  const bool left_released = p.left_released.exchange(false, std::memory_order_acq_rel);
  const bool left_down = p.left_down.load();
  const bool right_pressed = p.right_pressed.exchange(false, std::memory_order_acq_rel);
  const bool middle_pressed = p.middle_pressed.exchange(false, std::memory_order_acq_rel);
  const std::int32_t window_x = p.window_x.load();
  const std::int32_t window_y = p.window_y.load();
  const std::int32_t wheel = p.wheel_delta.exchange(0, std::memory_order_acq_rel);
  const std::int32_t client_x = p.client_x.load();
  const std::int32_t client_y = p.client_y.load();
  std::int32_t surface_width = deps.records->geometry.width.load();
  std::int32_t surface_height = deps.records->geometry.height.load();
  surface_width = surface_width < 2 ? 1 : surface_width;
  surface_height = surface_height < 2 ? 1 : surface_height;

  ReceiverMediaSinkPtr pipeline;
  std::optional<NativeWindowHandle> video_surface;
  SharedReceiverSession session;
  {
    auto guard = deps.state->lock();
    if (!guard) {
      co_return Result(std::unexpect, guard.error());
    }
    pipeline = (*guard)->pipeline;
    video_surface = (*guard)->video_surface_window;
    session = (*guard)->session;
  }

  records::ReceiverPointerState out;
  if (query->top_level != 0) {
    const std::uint64_t cast = deps.cast_surface_window ? deps.cast_surface_window() : 0;
    auto is_under = [&](std::uint64_t w) {
      return w != 0 && (w == query->top_level || layer.top_level_of(w) == query->top_level);
    };
    out.over_cast_surface = is_under(cast);
    out.over_receiver =
        out.over_cast_surface || is_under(*window) || (video_surface && is_under(*video_surface));
  }

  std::optional<ReceiverVideoSize> crop;
  if (pipeline) {
    crop = pipeline->read_effective_crop();
  }
  const PhonePosition phone =
      map_pointer_to_phone(surface_width, surface_height, crop, client_x, client_y);

  if ((left_pressed || left_released) && session) {
    bool authenticated = false;
    bool remote_enabled = false;
    if (auto s = session->lock()) {
      authenticated = (*s)->control_authenticated;
      remote_enabled = (*s)->phone_remote_enabled;
    }
    const char* event = left_pressed && left_released ? "click" : left_pressed ? "down" : "up";
    std::string frame = "frame=unknown content=unknown";
    if (crop) {
      frame =
          fmt::format("frame={}x{} content=({}, {}) {}x{}", crop->frame_width, crop->frame_height,
                      crop->content_x, crop->content_y, crop->content_width, crop->content_height);
    }
    receiver_commands_log()->info(
        "[Pontiro Control] pointer mapping event={} local=({}, {}) surface={}x{} {} "
        "inside_phone={} phone=({:.4f}, {:.4f}) authenticated={} remote_enabled={}",
        event, client_x, client_y, surface_width, surface_height, frame, phone.inside, phone.x,
        phone.y, authenticated, remote_enabled);
  }

  const bool from_surface = left_pressed || left_released || left_down;
  out.x = from_surface ? window_x : cursor->x;
  out.y = from_surface ? window_y : cursor->y;
  out.cast_surface_pressed = cast_press.has_value();
  out.cast_surface_x = cast_press ? cast_press->x : 0;
  out.cast_surface_y = cast_press ? cast_press->y : 0;
  out.left_down = left_down || query->left_down;
  out.left_pressed = left_pressed || query->left_pressed;
  out.left_released = left_released;
  out.right_pressed = right_pressed || query->right_pressed;
  out.middle_pressed = middle_pressed || query->middle_pressed;
  out.surface_pressed = left_pressed;
  out.surface_released = left_released;
  out.inside_phone = phone.inside;
  out.phone_x = phone.x;
  out.phone_y = phone.y;
  out.wheel_delta = wheel;
  co_return out;
}

}  // namespace velmora::receiver
