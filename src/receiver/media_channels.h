// The phone's video and audio channels: the frame format, the readers that turn a connection
// into frames, and the in-process queues that carry those frames to the forwarders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "receiver/media_frame.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::receiver {

// A video client came (true, from the listener) or went by itself (false, from its reader).
struct VideoConnectionState {
  bool connected = false;
};

// The video channel's one queue: frames and connection changes in the order they happened, so a
// reader's "gone" always comes before the next connection's "connected".
using VideoChannelEvent = std::variant<ReceivedMediaFrame, VideoConnectionState>;

namespace detail {
template <class T>
struct MediaQueueCore;
}  // namespace detail

// A producer's end of an unbounded first-in-first-out queue; copies are further producers. Any
// thread; sending never waits. The queue closes when every producer or the consumer has gone.
template <class T>
class MediaQueueSender {
public:
  MediaQueueSender() = default;
  explicit MediaQueueSender(std::shared_ptr<detail::MediaQueueCore<T>> core);
  MediaQueueSender(const MediaQueueSender& other);
  MediaQueueSender& operator=(const MediaQueueSender& other);
  MediaQueueSender(MediaQueueSender&& other) noexcept;
  MediaQueueSender& operator=(MediaQueueSender&& other) noexcept;
  ~MediaQueueSender();

  // False when the consumer has gone; the item is dropped then.
  bool send(T item) const;
  void reset();

private:
  std::shared_ptr<detail::MediaQueueCore<T>> core_;
};

// The one consumer's end; one runtime task at a time.
template <class T>
class MediaQueueReceiver {
public:
  MediaQueueReceiver() = default;
  explicit MediaQueueReceiver(std::shared_ptr<detail::MediaQueueCore<T>> core);
  MediaQueueReceiver(MediaQueueReceiver&& other) noexcept = default;
  MediaQueueReceiver& operator=(MediaQueueReceiver&& other) noexcept;
  MediaQueueReceiver(const MediaQueueReceiver&) = delete;
  MediaQueueReceiver& operator=(const MediaQueueReceiver&) = delete;
  ~MediaQueueReceiver();

  // The next item; nothing once every producer has gone and the queue is empty. A cancelled
  // task ends here with operation_aborted.
  boost::asio::awaitable<std::optional<T>> receive();
  std::optional<T> try_receive();

private:
  std::shared_ptr<detail::MediaQueueCore<T>> core_;
};

// A new queue whose waits complete on `io`.
template <class T>
std::pair<MediaQueueSender<T>, MediaQueueReceiver<T>> make_media_queue(boost::asio::io_context& io);

using VideoEventSender = MediaQueueSender<VideoChannelEvent>;
using VideoEventReceiver = MediaQueueReceiver<VideoChannelEvent>;
using AudioFrameSender = MediaQueueSender<ReceivedMediaFrame>;
using AudioFrameReceiver = MediaQueueReceiver<ReceivedMediaFrame>;

// Reads frames from one accepted video connection until it ends, putting them on `events`; an
// ending of its own (end of stream, read error, bad length, consumer gone) logs the disconnect
// and sends "gone". Cancelled, it ends silently at its current read.
boost::asio::awaitable<void> read_video_channel(boost::asio::ip::tcp::socket connection,
                                                std::string peer,
                                                VideoEventSender events);

// The same for one audio connection.
boost::asio::awaitable<void> read_audio_channel(boost::asio::ip::tcp::socket connection,
                                                std::string peer,
                                                AudioFrameSender frames);

// "a.b.c.d:port", as log lines write peers.
std::string describe_peer(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace velmora::receiver
