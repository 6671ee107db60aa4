// The window-geometry watch: every 350 ms on the state's clock it compares a captured window's
// live size with the stored source size and re-lays the stage out when they differ.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace velmora::native_webrtc {

struct NativeWebRTCState;

inline constexpr std::chrono::milliseconds kWindowGeometryInterval{350};

// One check of the watch; false once `session_id` is no longer the current session. Blocks
// while the X server answers and while a new layout is set.
bool check_window_geometry(NativeWebRTCState& state, const std::string& session_id);

// Runs on the shared runtime: a check at once, then one per interval (missed ones back to
// back), until the session is no longer current.
boost::asio::awaitable<void> watch_window_geometry(NativeWebRTCState& state,
                                                   std::string session_id);

}  // namespace velmora::native_webrtc
