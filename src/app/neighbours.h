// What the shell calls in the areas around it (diagnostics, receivers, local servers, the
// maker's service), as one struct of functions so tests can inject failures. An operation
// whose area is not linked yet logs that it is not available and lets start-up go on.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"

namespace velmora::app {

struct App;

using Outcome = std::expected<void, std::string>;
using TextOutcome = std::expected<std::string, std::string>;

struct Neighbours {
  // Diagnostics and run records.
  std::function<void(App&)> detect_previous_abnormal_exit;
  std::function<void(App&)> install_panic_hook;
  std::function<void(App&)> install_crash_handler;
  std::function<void(App&, const std::string& status, const std::string& reason)>
      write_runtime_state;
  std::function<void(App&)> write_debug_session_summary;
  std::function<void(App&)> log_debug_startup_summary;
  std::function<void(App&, const std::string& reason)> mark_clean_exit;
  std::function<Outcome(App&, bool user_requested)> show_phone_receiver_window;

  // Receivers.
  std::function<boost::asio::awaitable<Outcome>(App&, SharedReceiverState)> start_receiver;
  std::function<void(SharedReceiverState)> hide_receiver_video_surface;
  std::function<void(SharedReceiverState)> mute_receiver_audio;
  std::function<void(App&)> spawn_cast_event_loop;
  std::function<boost::asio::awaitable<Outcome>(App&)> start_cast_receiver;
  std::function<void(App&)> hide_cast_surface;
  std::function<void(App&)> shutdown_cast_on_exit;

  // Local servers and the maker's service.
  std::function<std::optional<MediaServerConfig>()> load_media_server_config;
  std::function<boost::asio::awaitable<TextOutcome>(
      App&, std::string path, std::uint16_t port, std::string username, std::string password)>
      start_media_server;
  std::function<boost::asio::awaitable<TextOutcome>(App&)> stop_media_server;
  std::function<void(App&)> start_maker_service;
  std::function<void(App&)> maker_service_unregister;
};

// The operations linked in this build; missing ones log "<what> is not available yet".
Neighbours default_neighbours();

}  // namespace velmora::app
