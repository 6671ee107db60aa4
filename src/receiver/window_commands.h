// The receiver window's commands of the video surface and remote control: registration, the
// focus grab and the foreground-window description.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/await.h"
#include "commands/registry.h"
#include "platform/window_surface/x11_video_surface.h"
#include "receiver/pointer_state.h"
#include "receiver/state.h"
#include "receiver/video_surface.h"

namespace velmora::app {
struct FeatureRegistration;
}

namespace velmora::shell {
class Shell;
}

namespace velmora::window_surface {
class WindowSurface;
}

namespace velmora::receiver {

struct ReceiverWindowCommandDeps {
  shell::Shell* shell = nullptr;
  std::shared_ptr<window_surface::WindowSurface> window_surface;
  window_surface::VideoSurfaceLayerPtr layer;
  SharedReceiverState state;
  VideoSurfaceRecords* records = nullptr;
  std::function<bool()> always_on_top;
  base::Poster post_to_main;
  // Ahead of the main loop's other work, for the pointer poll's hop; post_to_main when empty.
  base::Poster post_first_to_main;
  std::function<std::uint64_t()> cast_surface_window;
  std::function<std::optional<CastSurfacePress>()> take_cast_surface_click;
};

// Registers update_receiver_video_surface, set_receiver_muted, get_receiver_video_size, the
// remote-control commands, get_receiver_pointer_state, grab_receiver_window_focus and
// describe_foreground_window, and routes the layer's surface messages and repaints. Main thread.
void register_receiver_window_commands(commands::CommandRegistry& registry,
                                       ReceiverWindowCommandDeps deps);

// The commands above bound to the application: its shell, receiver state and window surface,
// the process's X11 layer and surface records, and the cast surface's window and press.
void register_receiver_window_feature(app::FeatureRegistration& site,
                                      std::shared_ptr<window_surface::WindowSurface> surface);

// Main thread: restores the receiver window when minimised and gives it the focus.
std::expected<void, std::string> grab_receiver_window_focus(shell::Shell& shell);

// Main thread: "前台=[…] 是机身=… 是视频浮层=… || 机身=[…] 视频浮层=[…]".
std::string describe_foreground_window(const ReceiverWindowCommandDeps& deps);

}  // namespace velmora::receiver
