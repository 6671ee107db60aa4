// What the shell's own tasks and handlers (start-up tasks, tray, window close) ask of the
// features beside it. A feature hands over its implementation when it registers; until then a
// stand-in answers that the feature is not available yet.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"

namespace velmora::app {

struct App;

using Outcome = std::expected<void, std::string>;
using TextOutcome = std::expected<std::string, std::string>;

// The phone receiver (start-up tasks, receiver window, its close clean-up).
class PhoneReceiverService {
public:
  virtual ~PhoneReceiverService() = default;
  // A runtime task; a receiver already running answers as it sees fit.
  virtual boost::asio::awaitable<Outcome> start_receiver(App& app, SharedReceiverState state) = 0;
  // Stops and starts a running receiver, logging a failed start; nothing when it does not run.
  virtual boost::asio::awaitable<void> restart_receiver(App& app, SharedReceiverState state) = 0;
  // Any thread.
  virtual void hide_receiver_video_surface(SharedReceiverState state) = 0;
  virtual void mute_receiver_audio(SharedReceiverState state) = 0;
  // Stops a connected phone's session for a cast that begins; returns at once.
  virtual void schedule_receiver_stop(SharedReceiverState state) = 0;
};

// The cast receiver (start-up task, receiver window close).
class CastReceiverService {
public:
  virtual ~CastReceiverService() = default;
  // Starts the cast receiver's event loop once; any thread.
  virtual void spawn_cast_event_loop(App& app) = 0;
  virtual boost::asio::awaitable<Outcome> start_cast_receiver(App& app) = 0;
  // Schedules the hiding of the cast surface on the main thread; any thread.
  virtual void hide_cast_surface(App& app) = 0;
};

// The media-library server (start-up auto start, tray toggle). Both report to the web user
// interface and the tray themselves; runtime tasks. Credentials count only when both are given.
class MediaServerService {
public:
  virtual ~MediaServerService() = default;
  virtual boost::asio::awaitable<TextOutcome>
  start_media_server(App& app,
                     std::string path,
                     std::uint16_t port,
                     std::optional<std::string> username,
                     std::optional<std::string> password) = 0;
  virtual boost::asio::awaitable<TextOutcome> stop_media_server(App& app) = 0;
};

// The phone receiver window (tray entry, window command). Main thread.
class ReceiverWindowService {
public:
  virtual ~ReceiverWindowService() = default;
  virtual Outcome show_phone_receiver_window(App& app, bool user_requested) = 0;
};

struct Services {
  // Never null: the stand-ins until a feature replaces them.
  std::shared_ptr<PhoneReceiverService> phone_receiver;
  std::shared_ptr<CastReceiverService> cast_receiver;
  std::shared_ptr<MediaServerService> media_server;
  std::shared_ptr<ReceiverWindowService> receiver_window;

  Services();
};

}  // namespace velmora::app
