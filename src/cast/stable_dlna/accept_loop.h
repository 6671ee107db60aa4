// The front's listener thread: polls its non-blocking listeners, serves each connection on a
// thread of its own and joins those threads, so none outlives the loop.
#pragma once

#include <cstddef>
#include <vector>

#include "cast/stable_dlna/detail/socket.h"
#include "cast/stable_dlna/front.h"

namespace velmora::cast::stable_dlna {

// Connection threads that may run at once; a connection beyond them is closed unanswered.
inline constexpr std::size_t kMaxConnectionThreads = 64;

// The body of "cast-stable-http": runs until the front's stop flag is set (seen within about
// 50 ms), then closes the listeners and joins the connection threads still serving.
void run_stable_dlna_accept_loop(std::vector<detail::Socket> listeners, StableDlnaFrontPtr front);

}  // namespace velmora::cast::stable_dlna
