// Close handling of the two long-lived windows and the receiver clean-up thread.
#include "app/window_events.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/receiver_window_flags.h"
#include "logging/logging.h"

namespace velmora::app {

shell::CloseAction handle_window_event(App& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) {
    return shell::CloseAction::proceed;
  }
  if (event.label == shell::kMainWindow) {
    if (auto hidden = app.shell.hide(event.label); !hidden) {
      std::fprintf(stderr, "fatal: cannot hide the main window: %s\n", hidden.error().c_str());
      std::abort();
    }
    return shell::CloseAction::prevent;
  }
  if (event.label == shell::kPhoneReceiverWindow) {
    // No taskbar full-screen mark to clear on X11: the window manager reads the window state.
    // Without the thread the receiver just stays audible until its next state change.
    (void)app.threads.start("cast-close-cleanup", [&app] { run_cast_close_cleanup(app); });
    receiver_hidden_by_user.store(true);
    (void)app.shell.hide(event.label);
    logging::get("velmoracast_desktop")
        ->info("[Pontiro Receiver] receiver window hidden by user (session stays alive)");
    return shell::CloseAction::prevent;
  }
  return shell::CloseAction::proceed;
}

void run_cast_close_cleanup(App& app) {
  SharedReceiverState receiver = app.states.receiver.shared;
  app.services.phone_receiver->hide_receiver_video_surface(receiver);
  app.services.phone_receiver->mute_receiver_audio(receiver);
  CastCloseNotification notification;
  if (auto guard = app.states.cast.close_notification.lock()) {
    notification = **guard;
  }
  if (notification && *notification) {
    // Called outside the lock: the cast receiver may take its own locks in there.
    (*notification)(true);
    cast_close_signalled.store(true);
  }
  app.services.cast_receiver->hide_cast_surface(app);
}

void show_main_window(App& app) {
  bring_main_window_forward(app, true);
}

void recheck_receiver_topmost_later(
    const std::function<void(const std::string& stage)>& log_state) {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  log_state("recheck 600ms later");
}

void reapply_receiver_style_later(const std::function<void()>& set_topmost) {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  if (receiver_always_on_top.load()) {
    set_topmost();
  }
}

}  // namespace velmora::app
