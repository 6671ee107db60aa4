// The cast surface over the video-surface layer. It keeps its own handlers so the phone
// receiver's surface state never sees its mouse messages, and draws the URL player's last
// picture, else the frame presenter's, else black.
#include <algorithm>
#include <climits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/backend.h"
#include "app/receiver_window_flags.h"
#include "cast/cast_surface.h"
#include "cast/commands/cast_commands.h"
#include "cast/surface.h"
#include "commands/registry.h"
#include "logging/logging.h"
#include "platform/shell/shell.h"
#include "platform/window_surface/gdi_surface.h"
#include "platform/window_surface/window_surface.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/url_presenter/url_presenter.h"
#include "records/json/value.h"

namespace velmora::cast {

namespace {

using window_surface::NativeWindow;
using window_surface::Region;
using window_surface::RegionRect;
using window_surface::ScreenRect;

// A request this much larger than the client area is a layout from before a resize.
constexpr std::int32_t kStaleSlack = 16;

const logging::LoggerPtr& log() {
  static const logging::LoggerPtr logger =
      logging::get("velmoracast_desktop::receiver::cast::win::imp");
  return logger;
}

std::int64_t saturating_sum(std::int32_t a, std::int64_t b) {
  return std::min<std::int64_t>(static_cast<std::int64_t>(a) + b, INT32_MAX);
}

std::uint64_t region_fingerprint(std::int32_t radius,
                                 const std::vector<records::VideoSurfaceCutout>& cutouts) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  auto step = [&](std::int32_t field) {
    digest = (digest ^ static_cast<std::uint32_t>(field)) * kPrime;
  };
  step(radius);
  for (const auto& c : cutouts) {
    for (std::int32_t field : {c.x, c.y, c.width, c.height, c.radius}) {
      step(field);
    }
  }
  return digest;
}

CastSurfaceWindow*& surface_object() {
  static CastSurfaceWindow* object = nullptr;
  return object;
}

// The command never waits for the main thread: the last request queued wins.
boost::asio::awaitable<commands::Answer> queue_request(app::App* app, CastSurfaceRequest request) {
  update_cast_video_surface(*app, std::move(request));
  co_return json::Value(nullptr);
}

}  // namespace

Region cast_surface_region(std::int32_t width,
                           std::int32_t height,
                           std::int32_t radius,
                           const std::vector<records::VideoSurfaceCutout>& cutouts) {
  const RegionRect surface{0, 0, width, height};
  Region region = radius < 1
                      ? Region::rectangle(0, 0, width, height)
                      : Region::round_rectangle(0, 0, width, height, radius, radius, surface);
  for (const auto& c : cutouts) {
    if (c.width <= 0 || c.height <= 0) {
      continue;
    }
    const std::int64_t right = saturating_sum(c.x, c.width);
    const std::int64_t bottom = saturating_sum(c.y, c.height);
    std::int32_t r = c.radius;
    if (r >= 0) {
      r = std::min(r, static_cast<std::int32_t>(
                          static_cast<std::uint32_t>(std::min(c.width, c.height)) / 2U));
    }
    Region hole =
        r > 0 ? Region::round_rectangle(c.x, c.y, std::min<std::int64_t>(right + 1, INT32_MAX),
                                        std::min<std::int64_t>(bottom + 1, INT32_MAX), 2LL * r,
                                        2LL * r, surface)
              : Region::rectangle(c.x, c.y, right, bottom);
    region = region.subtract(hole);
  }
  return region;
}

CastSurfaceWindow::CastSurfaceWindow(CastSurfaceDeps deps) : deps_(std::move(deps)) {
}

void CastSurfaceWindow::bind(const CastSurfaceRequest& request) {
  auto& layer = *deps_.layer;
  if (!deps_.shell->window_exists(shell::kPhoneReceiverWindow)) {
    return;
  }
  auto owner = deps_.window_surface->native_handle(shell::kPhoneReceiverWindow);
  if (!owner || *owner == 0) {
    return;
  }
  const bool owner_visible = deps_.shell->is_visible(shell::kPhoneReceiverWindow).value_or(false);
  if (request.width <= 0 || request.height <= 0 || !request.visible || !owner_visible) {
    if (window_ != 0) {
      layer.hide(window_);
      shown_ = false;
    }
    return;
  }
  // The client origin and size in one query.
  auto client = layer.client_area_on_screen(*owner);
  if (!client) {
    return;
  }
  if (client->width + kStaleSlack < request.width ||
      client->height + kStaleSlack < request.height) {
    log()->warn("[Cast] 丢弃陈旧 stage rect {}x{}（客户区 {}x{}）", request.width, request.height,
                client->width, client->height);
    return;
  }
  const ScreenRect rect{client->x + request.x, client->y + request.y, request.width,
                        request.height};
  // A receiver window made anew took the old surface with it: X destroys a window's children.
  if (window_ != 0 && (!layer.is_window(window_) || layer.owner_of(window_) != *owner)) {
    forget_window();
  }
  bool created = false;
  if (window_ == 0) {
    window_surface::SurfaceHandlers handlers{
        [this](NativeWindow surface, const window_surface::SurfaceMessage& message) {
          on_message(surface, message);
        },
        [this](NativeWindow surface, std::int32_t width, std::int32_t height) {
          return on_paint(surface, width, height);
        }};
    auto made = layer.create_surface(*owner, rect);
    if (!made) {
      log()->error("[Cast] 创建视频 surface 失败");
      return;
    }
    window_ = *made;
    layer.set_surface_handlers(window_, std::move(handlers));
    set_cast_surface_window(window_);
    created = true;
  }
  const bool was_visible = !created && shown_;
  const bool topmost = deps_.shell->is_fullscreen(shell::kPhoneReceiverWindow).value_or(false) ||
                       (deps_.always_on_top && deps_.always_on_top());
  (void)layer.place_surface(window_, rect, topmost);
  shown_ = true;
  if (auto placed = layer.window_rect(window_); placed && placed != last_placed_) {
    last_placed_ = placed;
    // A child window is never cloaked.
    log()->info("[Cast] surface 实位 screen=({},{}) {}x{} cloaked=0", placed->x, placed->y,
                placed->width, placed->height);
  }
  const RegionKey key{request.width, request.height, request.radius,
                      region_fingerprint(request.radius, request.cutouts)};
  if (key != last_region_) {
    last_region_ = key;
    const bool redraw = !was_visible || created;
    const bool ok = layer.set_region(window_, cast_surface_region(request.width, request.height,
                                                                  request.radius, request.cutouts));
    log()->info("[Cast] surface region 重建 {}x{} radius={} cutouts={} redraw={} ok={}",
                request.width, request.height, request.radius, request.cutouts.size(), redraw, ok);
    if (!ok) {
      log()->error("[Cast] SetWindowRgn 失败 cutouts={} GetLastError={}", request.cutouts.size(),
                   0);
    }
  }
  if (!request.cutouts.empty()) {
    if (auto back = layer.read_region(window_)) {
      log()->info("[Cast] region 回读 kind={} (1=null 2=simple 3=complex) box={}x{} cutouts={}",
                  static_cast<int>(back->kind), back->box.width, back->box.height,
                  request.cutouts.size());
    }
  }
  if (CastBackendPtr backend = running_backend(*deps_.state)) {
    backend->bind_video_target(window_, static_cast<std::uint32_t>(request.width),
                               static_cast<std::uint32_t>(request.height));
    log()->info("[Cast] surface 已绑定 {}x{} hwnd=0x{:x}", request.width, request.height, window_);
  } else {
    log()->warn("[Cast] surface 就绪但 cast 引擎不在运行，未绑定");
  }
  // Drawn now rather than at the next expose.
  if (!on_paint(window_, request.width, request.height)) {
    layer.fill_black(window_);
  }
}

void CastSurfaceWindow::hide() {
  (void)take_cast_surface_click();
  if (window_ != 0) {
    deps_.layer->hide(window_);
    shown_ = false;
  }
}

void CastSurfaceWindow::forget_window() {
  window_ = 0;
  shown_ = false;
  last_placed_.reset();
  last_region_.reset();
  set_cast_surface_window(0);
}

void CastSurfaceWindow::detach() {
  if (window_ != 0) {
    deps_.layer->set_surface_handlers(window_,
                                      {[](NativeWindow, const window_surface::SurfaceMessage&) {},
                                       [](NativeWindow, std::int32_t, std::int32_t) {
                                         return false;
                                       }});
    set_cast_surface_window(0);
  }
}

void CastSurfaceWindow::on_message(NativeWindow surface,
                                   const window_surface::SurfaceMessage& message) {
  if (message.kind != window_surface::SurfaceMessageKind::left_down) {
    return;
  }
  auto& layer = *deps_.layer;
  auto owner = deps_.window_surface->native_handle(shell::kPhoneReceiverWindow);
  if (!owner) {
    return;
  }
  auto screen = layer.client_to_screen(surface, {message.x, message.y});
  if (!screen) {
    return;
  }
  auto client = layer.screen_to_client(*owner, *screen);
  if (!client) {
    return;
  }
  record_cast_surface_click({client->x, client->y});
  if (deps_.shell->is_visible(shell::kPhoneReceiverWindow).value_or(false) &&
      layer.foreground_window() != layer.top_level_of(*owner)) {
    (void)deps_.shell->set_focus(shell::kPhoneReceiverWindow);
  }
  log()->info("[Cast] 原生画面按下 x={} y={}", client->x, client->y);
}

bool CastSurfaceWindow::on_paint(NativeWindow surface, std::int32_t width, std::int32_t height) {
  if (receiver::repaint_url_frame(surface, width, height)) {
    return true;
  }
  auto dc = window_surface::gdi::get_dc(surface);
  return receiver::paint_last_frame_gdi(surface, dc.get(), width, height);
}

CastSurfaceWindow* cast_surface_window_object() {
  return surface_object();
}

void hide_cast_surface_window(app::App& app) {
  app.post_to_main([] {
    if (CastSurfaceWindow* surface = cast_surface_window_object()) {
      surface->hide();
    } else {
      (void)take_cast_surface_click();
    }
  });
}

void update_cast_video_surface(app::App& app, CastSurfaceRequest request) {
  app.post_to_main([request = std::move(request)] {
    if (CastSurfaceWindow* surface = cast_surface_window_object()) {
      surface->bind(request);
    }
  });
}

void register_cast_surface(app::FeatureRegistration& site,
                           std::shared_ptr<window_surface::WindowSurface> window_surface) {
  app::App& app = site.app;
  // Lives with the parts, after the runtime's last task; on the way out it stops taking requests
  // and its window's messages, so nothing reaches a window object that is gone.
  std::shared_ptr<CastSurfaceWindow> surface(
      new CastSurfaceWindow(CastSurfaceDeps{.shell = &app.shell,
                                            .window_surface = std::move(window_surface),
                                            .layer = window_surface::x11_video_surface_layer(),
                                            .state = &app.states.cast,
                                            .always_on_top =
                                                [] {
                                                  return app::receiver_always_on_top.load();
                                                }}),
      [](CastSurfaceWindow* gone) {
        if (surface_object() == gone) {
          surface_object() = nullptr;
        }
        gone->detach();
        delete gone;
      });
  site.keep(surface);
  surface_object() = surface.get();
  app::App* a = &app;
  site.commands.async("update_cast_video_surface", [a](std::int32_t x, std::int32_t y,
                                                       std::int32_t width, std::int32_t height,
                                                       bool visible,
                                                       std::vector<records::VideoSurfaceCutout>
                                                           cutouts,
                                                       std::optional<std::int32_t> radius) {
    return queue_request(a, {std::move(cutouts), x, y, width, height, radius.value_or(0), visible});
  });
}

}  // namespace velmora::cast
