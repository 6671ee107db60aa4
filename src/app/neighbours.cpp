// Stand-ins for the operations of areas that are not linked yet: each says so in the log and
// lets the caller go on.
#include "app/neighbours.h"

#include "logging/logging.h"

namespace velmora::app {

namespace {

void not_available(const char* what) {
  logging::get("velmoracast_desktop")->info("{} is not available yet", what);
}

}  // namespace

Neighbours default_neighbours() {
  Neighbours n;
  n.detect_previous_abnormal_exit = [](App&) {
    not_available("abnormal-exit detection");
  };
  n.install_panic_hook = [](App&) {
    not_available("fatal-error hook");
  };
  n.install_crash_handler = [](App&) {
    not_available("crash handler");
  };
  n.write_runtime_state = [](App&, const std::string&, const std::string&) {
    not_available("runtime state record");
  };
  n.write_debug_session_summary = [](App&) {
    not_available("debug session summary");
  };
  n.log_debug_startup_summary = [](App&) {
    not_available("debug start-up summary");
  };
  n.mark_clean_exit = [](App&, const std::string&) {
    not_available("clean-exit record");
  };
  n.show_phone_receiver_window = [](App&, bool) -> Outcome {
    not_available("phone receiver window");
    return std::unexpected(std::string("phone receiver window is not available yet"));
  };
  n.start_receiver = [](App&, SharedReceiverState) -> boost::asio::awaitable<Outcome> {
    // Nothing runs, so a second start at start-up changes nothing either.
    co_return std::unexpected(std::string("phone receiver is not available yet"));
  };
  n.hide_receiver_video_surface = [](SharedReceiverState state) {
    auto guard = state->lock_or_abort();
    guard->video_surface_shown = false;
  };
  n.mute_receiver_audio = [](SharedReceiverState state) {
    auto guard = state->lock_or_abort();
    if (guard->mute_hook) {
      guard->mute_hook();
    }
  };
  n.spawn_cast_event_loop = [](App&) {
    not_available("cast receiver event loop");
  };
  n.start_cast_receiver = [](App&) -> boost::asio::awaitable<Outcome> {
    co_return std::unexpected(std::string("cast receiver is not available yet"));
  };
  n.hide_cast_surface = [](App&) {
  };
  n.shutdown_cast_on_exit = [](App&) {
    not_available("cast receiver shutdown");
  };
  n.load_media_server_config = [] {
    return records::load_media_server_config();
  };
  n.start_media_server = [](App&, std::string, std::uint16_t, std::string,
                            std::string) -> boost::asio::awaitable<TextOutcome> {
    co_return std::unexpected(std::string("media server is not available yet"));
  };
  n.stop_media_server = [](App&) -> boost::asio::awaitable<TextOutcome> {
    co_return std::unexpected(std::string("media server is not available yet"));
  };
  n.start_maker_service = [](App&) {
    not_available("maker-platform service");
  };
  n.maker_service_unregister = [](App&) {
    not_available("maker-platform service withdrawal");
  };
  return n;
}

}  // namespace velmora::app
