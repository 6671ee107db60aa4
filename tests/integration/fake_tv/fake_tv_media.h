// The fake television's video and audio ports, as its script names them:
//   "video": {"port": 5001, "dump": "/tmp/x.h264", "close_after": 30, "no_read": false}
//   "audio": {"port": 5002, "dump": "/tmp/x.aac",  "close_after": 0,  "no_read": false}
// Each port accepts and decodes the frames it reads: a video frame (16-byte header) is logged
// as "video_frame" with pts, length, key, seq, the H.264 NAL unit types of its payload and
// its arrival on the wall clock ("wall_us"),
// which is appended to the dump; an audio frame (17-byte header) as "audio_frame" with type,
// pts, length, seq and its payload bytes, the AAC written to the dump behind an ADTS header
// made from the configuration frame. "close_after" N closes the first connection after N
// frames; "no_read" accepts and never reads; "refuse" leaves the port closed.
#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>

#include "records/json/value.h"

namespace velmora::fake_tv {

using RecordEvent = std::function<void(velmora::json::Value)>;

// Binds and starts serving the media ports the script names; `record` logs an event.
void start_media_ports(boost::asio::io_context& io,
                       const velmora::json::Value& script,
                       const RecordEvent& record);

}  // namespace velmora::fake_tv
