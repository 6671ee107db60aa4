// The window commands read their arguments by the command table and call the surface, pointer
// and remote-control operations; the layer's repaint draws the presenter's last picture.
#include "receiver/window_commands.h"

#include <fmt/format.h>

#include "app/backend.h"
#include "app/receiver_window_flags.h"
#include "cast/cast_surface.h"
#include "platform/shell/shell.h"
#include "platform/window_surface/gdi_surface.h"
#include "platform/window_surface/window_surface.h"
#include "receiver/gstreamer_pipeline/present_gdi.h"
#include "receiver/remote_control.h"
#include "receiver/session.h"
#include "records/json/value.h"

namespace velmora::receiver {

namespace {

std::string describe_window(window_surface::VideoSurfaceLayer& layer,
                            std::optional<std::uint64_t> window) {
  if (!window || *window == 0) {
    return "null";
  }
  auto facts = layer.describe(*window).value_or(window_surface::WindowFacts{});
  return fmt::format("hwnd=0x{:x} class={} pid={} title={}", *window, facts.class_name, facts.pid,
                     facts.title);
}

boost::asio::awaitable<commands::Answer> video_size_task(SharedReceiverState state) {
  auto size = get_receiver_video_size(state);
  if (!size) {
    co_return std::unexpected(size.error());
  }
  if (!*size) {
    co_return json::Value(nullptr);
  }
  const ReceiverVideoSize& s = **size;
  // The keys in this order, which the sorted JSON value would not keep.
  co_return json::raw_json(fmt::format(
      R"({{"frameWidth":{},"frameHeight":{},"contentX":{},"contentY":{},"contentWidth":{},"contentHeight":{}}})",
      s.frame_width, s.frame_height, s.content_x, s.content_y, s.content_width, s.content_height));
}

}  // namespace

std::expected<void, std::string> grab_receiver_window_focus(shell::Shell& shell) {
  if (!shell.window_exists(kReceiverWindowLabel)) {
    return std::unexpected("phone receiver window is not available");
  }
  // Already the main thread: the shell's calls run here directly; their results are not checked.
  if (shell.is_minimized(kReceiverWindowLabel).value_or(false)) {
    (void)shell.unminimize(kReceiverWindowLabel);
  }
  (void)shell.set_focus(kReceiverWindowLabel);
  return {};
}

std::string describe_foreground_window(const ReceiverWindowCommandDeps& deps) {
  std::optional<std::uint64_t> receiver;
  if (deps.shell->window_exists(kReceiverWindowLabel)) {
    if (auto handle = deps.window_surface->native_handle(kReceiverWindowLabel)) {
      receiver = *handle;
    }
  }
  std::optional<std::uint64_t> surface;
  if (auto guard = deps.state->lock()) {
    surface = (*guard)->video_surface_window;
  }
  auto& layer = *deps.layer;
  const std::uint64_t foreground = layer.foreground_window();
  const std::optional<std::uint64_t> shown =
      foreground != 0 ? std::optional<std::uint64_t>(foreground) : std::nullopt;
  const bool is_receiver = receiver.value_or(0) == foreground;
  const bool is_surface = surface.has_value() && *surface == foreground;
  return fmt::format("前台=[{}] 是机身={} 是视频浮层={} || 机身=[{}] 视频浮层=[{}]",
                     describe_window(layer, shown), is_receiver, is_surface,
                     describe_window(layer, receiver), describe_window(layer, surface));
}

void register_receiver_window_commands(commands::CommandRegistry& registry,
                                       ReceiverWindowCommandDeps deps) {
  auto layer = deps.layer;
  VideoSurfaceRecords* records = deps.records;
  layer->set_handlers(
      [layer, records](window_surface::NativeWindow surface,
                       const window_surface::SurfaceMessage& message) {
        handle_surface_message(*records, *layer, surface, message);
      },
      [](window_surface::NativeWindow surface, std::int32_t width, std::int32_t height) {
        auto dc = window_surface::gdi::get_dc(surface);
        return paint_last_frame_gdi(surface, dc.get(), width, height);
      });

  VideoSurfaceDeps surface{.shell = deps.shell,
                           .window_surface = deps.window_surface,
                           .layer = deps.layer,
                           .state = deps.state,
                           .records = deps.records,
                           .always_on_top = deps.always_on_top};
  registry.sync("update_receiver_video_surface",
                [surface](std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                          bool visible, std::vector<records::VideoSurfaceCutout> cutouts,
                          std::optional<std::int32_t> radius) {
                  return update_receiver_video_surface(
                      surface, {x, y, width, height, visible, std::move(cutouts), radius});
                });
  auto state = deps.state;
  registry.sync("set_receiver_muted", [state](bool muted) { set_receiver_muted(state, muted); });
  registry.async("get_receiver_video_size", [state] { return video_size_task(state); });

  registry.sync("set_receiver_remote_control_enabled", [state](bool enabled) {
    return set_receiver_remote_control_enabled(state, enabled);
  });
  registry.sync("send_receiver_touch_event",
                [state](std::string action, double x, double y, std::uint64_t seq) {
                  return send_receiver_touch_event(state, action, x, y, seq);
                });
  registry.sync("send_receiver_key", [state](std::string key, std::uint64_t seq) {
    return send_receiver_key(state, key, seq);
  });
  registry.sync("send_receiver_text",
                [state](std::string text, std::uint64_t seq, std::optional<std::int32_t> cursor,
                        bool replace_all, bool submit) {
                  return send_receiver_text(state, text, seq, cursor, replace_all, submit);
                });
  registry.sync("get_receiver_remote_control_status",
                [state] { return get_receiver_remote_control_status(state); });

  PointerStateDeps pointer{.post_to_main = deps.post_first_to_main ? deps.post_first_to_main
                                                                   : deps.post_to_main,
                           .known_window = std::make_shared<KnownReceiverWindow>(),
                           .shell = deps.shell,
                           .window_surface = deps.window_surface,
                           .layer = deps.layer,
                           .state = deps.state,
                           .records = deps.records,
                           .cast_surface_window = deps.cast_surface_window,
                           .take_cast_surface_click = deps.take_cast_surface_click};
  registry.async("get_receiver_pointer_state",
                 [pointer] { return get_receiver_pointer_state(pointer); });
  shell::Shell* shell = deps.shell;
  registry.sync("grab_receiver_window_focus",
                [shell] { return grab_receiver_window_focus(*shell); });
  registry.sync("describe_foreground_window", [deps] { return describe_foreground_window(deps); });
}

namespace {

// The receiver's service with the video surface's hiding, which lives here.
class SurfaceHidingReceiver final : public app::PhoneReceiverService {
public:
  explicit SurfaceHidingReceiver(std::shared_ptr<app::PhoneReceiverService> inner)
      : inner_(std::move(inner)) {}

  boost::asio::awaitable<app::Outcome> start_receiver(app::App& app,
                                                      SharedReceiverState state) override {
    return inner_->start_receiver(app, std::move(state));
  }

  boost::asio::awaitable<void> restart_receiver(app::App& app, SharedReceiverState state) override {
    return inner_->restart_receiver(app, std::move(state));
  }

  void hide_receiver_video_surface(SharedReceiverState state) override {
    receiver::hide_receiver_video_surface(state, video_surface_records(),
                                          *window_surface::x11_video_surface_layer());
  }

  void mute_receiver_audio(SharedReceiverState state) override {
    receiver::mute_receiver_audio(state);
  }

  void schedule_receiver_stop(SharedReceiverState state) override {
    inner_->schedule_receiver_stop(std::move(state));
  }

private:
  std::shared_ptr<app::PhoneReceiverService> inner_;
};

}  // namespace

void register_receiver_window_feature(app::FeatureRegistration& site,
                                      std::shared_ptr<window_surface::WindowSurface> surface) {
  app::App& app = site.app;
  SharedReceiverState state = app.states.receiver.shared;
  // The receiver's own registration sets it too; the remote-control commands need one.
  if (auto guard = state->lock(); guard && !(*guard)->session) {
    (*guard)->session = make_receiver_session();
  }
  site.services.phone_receiver =
      std::make_shared<SurfaceHidingReceiver>(site.services.phone_receiver);
  register_receiver_window_commands(
      site.commands,
      {.shell = &app.shell,
       .window_surface = std::move(surface),
       .layer = window_surface::x11_video_surface_layer(),
       .state = state,
       .records = &video_surface_records(),
       .always_on_top = [] { return app::receiver_always_on_top.load(); },
       .post_to_main = [&app](std::function<void()> fn) { app.post_to_main(std::move(fn)); },
       .post_first_to_main =
           [&app](std::function<void()> fn) { app.shell.post_to_main_first(std::move(fn)); },
       .cast_surface_window = cast::cast_surface_window,
       .take_cast_surface_click = []() -> std::optional<CastSurfacePress> {
         auto click = cast::take_cast_surface_click();
         if (!click) {
           return std::nullopt;
         }
         return CastSurfacePress{click->x, click->y};
       }});
}

}  // namespace velmora::receiver
