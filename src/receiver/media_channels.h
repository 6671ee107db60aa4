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

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::receiver {

// Video: pts (8), length (4); audio: type (1), pts (8), length (4). Big-endian, no padding.
inline constexpr std::size_t kVideoHeaderBytes = 12;
inline constexpr std::size_t kAudioHeaderBytes = 13;
// The length counts the 4-byte body prefix, so 4 is an empty payload.
inline constexpr std::uint32_t kMediaPrefixBytes = 4;
inline constexpr std::uint32_t kMaxVideoFrameLength = 10'485'760;
inline constexpr std::uint32_t kMaxAudioFrameLength = 1'048'576;
inline constexpr std::uint8_t kAudioConfigType = 3;

// One frame as the reader hands it on; the consumer owns it from then on.
struct ReceivedMediaFrame {
  std::vector<std::uint8_t> payload;  // the body without its prefix
  std::uint64_t pts_us = 0;
  // Video: the key-frame bit of the prefix. Audio: a type-3 (AAC configuration) frame.
  bool flag = false;
};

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

// What a reader makes of a header: the body length when it is within the channel's bound.
struct VideoFrameHeader {
  std::uint64_t pts_us = 0;
  std::uint32_t length = 0;
};

struct AudioFrameHeader {
  std::uint8_t type = 0;
  std::uint64_t pts_us = 0;
  std::uint32_t length = 0;
};

VideoFrameHeader decode_video_header(std::span<const std::uint8_t, kVideoHeaderBytes> bytes);
AudioFrameHeader decode_audio_header(std::span<const std::uint8_t, kAudioHeaderBytes> bytes);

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
