// The cast event loop: five times a second it publishes a changed status, stops the phone
// receiver once per new cast, opens the receiver window once per cast with sound or picture and
// hides the cast surface once when the cast ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "records/records/receiver_status.h"

namespace velmora::cast {

// Where the loop's effects go; each returns at once (the window work is posted).
struct CastEventLoopDeps {
  app::CastState* state = nullptr;
  std::function<void()> stop_phone_receiver;
  std::function<void(bool keep_visible_window)> show_receiver_window;
  std::function<void()> hide_cast_surface;
  std::function<void(const records::CastReceiverStatus&)> emit_status;
  std::chrono::milliseconds period{200};
};

using CastPlaybackKey = std::pair<std::optional<records::CastProtocol>, std::string>;

// What the loop remembers between cycles.
struct CastEventLoopMemory {
  std::optional<CastPlaybackKey> last_playback;
  std::string last_status_text;
  std::optional<CastPlaybackKey> surface_playback;
  std::optional<records::CastProtocol> last_surface_protocol;
};

// One cycle without the sleep. Any thread; no CastState lock is held across a call.
void run_cast_event_cycle(const CastEventLoopDeps& deps, CastEventLoopMemory& memory);

// The loop; never returns.
boost::asio::awaitable<void> run_cast_event_loop(CastEventLoopDeps deps);

}  // namespace velmora::cast
