// The fake television's RTSP receiver app: an "APP_PUSH_STREAM" datagram on one of the script's
// "udp" ports is recorded, and with the script's "push_stream" object the television plays the
// pushed address with rtspsrc (gst-launch-1.0) as its player:
//   "push_stream": {"play": true}
// Events:
//   "push_stream"    {port, from, rtsp, data}   each push datagram, on the port it reached
//   "player_started" {rtsp}                     a player was started for the address
//   "player_exited"  {rtsp, code}               that player ended (code: its shell code)
// One player at a time: a push of the address a running player plays leaves it alone, any other
// push (or one after the player ended) starts a new one, ending the old.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "records/json/value.h"

namespace velmora::fake_tv {

using RecordEvent = std::function<void(velmora::json::Value)>;

class PushStreamPlayer;

// Made once with the script's "push_stream" object (null: pushes are recorded, never played).
std::shared_ptr<PushStreamPlayer> make_push_stream_player(boost::asio::io_context& io,
                                                          const velmora::json::Value& script,
                                                          RecordEvent record);

// Hands a datagram's text over; records and plays "APP_PUSH_STREAM", ignores the rest.
void push_stream_datagram(const std::shared_ptr<PushStreamPlayer>& player,
                          unsigned port,
                          const std::string& from,
                          const std::string& text);

}  // namespace velmora::fake_tv
