// The fake television's WebRTC receiver app: launched by a "start_ov" datagram on one of the
// script's "udp" ports, it joins the room at the datagram's `args.params.ws_url`, sends "ready"
// and answers every offer with a receiving webrtcbin (velmora_peer_receiver, spawned per
// negotiation), trading candidates through the room. An "ov_cmd" datagram whose intention is
// "ov_close" makes it leave the room. Scripted by the "room" object:
//   "room": {"receiver": "/path/velmora_peer_receiver",   required
//            "report_every_ms": 500,      asks the receiver for its decoded count this often
//            "ready": 1,                  how many "ready" messages to send after joining
//            "cues": [{"after_first_frame_ms": 1000, "type": "receiver_stalled",
//                      "message": "stall"},
//                     {"after_first_frame_ms": 1500, "type": "ice_restart"}]}
// Once decoding began it sends "receiver_video_track" and "receiver_first_frame" to the room,
// then each cue at its time. Events, only with a "room" object (besides the plain "udp" one of
// each datagram, which is all a script without it records):
//   "start_ov"  {port, from, ws_url, data}    a launch datagram, on the port it reached
//   "ov_cmd"    {port, from, data}            a close datagram
//   "room_joined" {ws_url}, "room_closed" {reason}
//   "room_received" {type, sender}            each message of the room that is not its own
//   "room_sent" {type}                        each message it sent
//   "room_answer" {sdp}                       the receiver's answer, as sent
//   "room_decoded" {decoded, width, height}   the receiver's count, at every report that grew
//   "room_error" {message}                    the receiver, the socket or a message failed
// A test reads the decoded frames as the last "room_decoded" event's "decoded".
#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>

#include "records/json/value.h"

namespace velmora::fake_tv {

using RecordEvent = std::function<void(velmora::json::Value)>;

class RoomClient;

// Made once with the script's "room" object (null: no receiver app, nothing recorded here).
std::shared_ptr<RoomClient> make_room_client(boost::asio::io_context& io,
                                             const velmora::json::Value& room_script,
                                             RecordEvent record);

// Hands a datagram's text to the room client; records "start_ov" and "ov_cmd".
void room_datagram(const std::shared_ptr<RoomClient>& client,
                   unsigned port,
                   const std::string& from,
                   const std::string& text);

}  // namespace velmora::fake_tv
