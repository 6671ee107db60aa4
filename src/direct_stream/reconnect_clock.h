// The clock of the video channel's connection cycle: its 60-second window and its waits between
// attempts. The steady clock, until a test makes it manual and moves it itself.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "native_webrtc/clock.h"

namespace velmora::direct_stream {

using native_webrtc::SenderClock;

// The process's one; any thread.
SenderClock& reconnect_clock();

// Returns once `clock` has reached `deadline`; a manual clock is looked at every 5 ms. A
// cancelled task ends the wait with operation_aborted.
boost::asio::awaitable<void> sleep_until(const SenderClock& clock,
                                         native_webrtc::Monotonic deadline);

}  // namespace velmora::direct_stream
