// The watchers beside the channels: the session watcher, which opens the window and starts the
// pipeline for every accepted negotiation, and the default-audio-output watch, which re-picks
// the audio sink when the computer's default output device changes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "receiver/forwarders.h"
#include "receiver/media_sink.h"
#include "receiver/signaling/announcements.h"
#include "receiver/state.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::receiver {

// For each announced session: ends a cast playback, opens the window and starts the pipeline
// unless a video connection started it since the last raise. Fallen more than the queue's room
// behind, it goes on from the newest with a warning. Ends when the queue closes.
boost::asio::awaitable<void> watch_phone_sessions(AnnouncementReceiver announcements,
                                                  ReceiverMediaSinkPtr sink,
                                                  SharedReceiverState state,
                                                  SessionHooks hooks);

struct AudioOutputWatch {
  // The default output device's identifier, or nothing; blocks, so it runs on `blocking`.
  std::function<std::optional<std::string>()> default_output_id;
  boost::asio::thread_pool* blocking = nullptr;
  std::chrono::milliseconds period{2000};
};

// Every period, reads the default output; a change from the last identifier seen restarts the
// audio pipeline (on the blocking pool). Runs until cancelled.
boost::asio::awaitable<void> watch_default_audio_output(ReceiverMediaSinkPtr sink,
                                                        AudioOutputWatch watch);

}  // namespace velmora::receiver
