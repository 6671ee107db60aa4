// The front's listener thread: polls its non-blocking listeners, serves each connection on a
// thread of its own and joins those threads, so none outlives the loop.
#pragma once

#include <cstddef>
#include <vector>

#include "cast/stable_dlna/detail/socket.h"
#include "cast/stable_dlna/front.h"

namespace velmora::cast::stable_dlna {

// Connection threads that may run at once, of them at most the second number for one peer
// address; a connection beyond either is closed unanswered at once, so a flood from one host
// neither holds every thread nor costs a descriptor for long.
inline constexpr std::size_t kMaxConnectionThreads = 64;
inline constexpr std::size_t kMaxConnectionsPerPeer = 16;

// The body of "cast-stable-http": runs until the front's stop flag is set (seen within about
// 50 ms), then closes the listeners and joins the connection threads still serving.
void run_stable_dlna_accept_loop(std::vector<detail::Socket> listeners, StableDlnaFrontPtr front);

}  // namespace velmora::cast::stable_dlna
