// Readers read straight into the frame's own payload (one allocation per frame) and never wait
// on the queue, so a slow decoder lets frames pile up rather than stalling the socket.
#include "receiver/media_channels.h"

#include <array>
#include <deque>
#include <mutex>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "logging/logging.h"

namespace velmora::receiver {

namespace asio = boost::asio;

namespace detail {

template <class T>
struct MediaQueueCore {
  explicit MediaQueueCore(asio::io_context& io) : doorbell(io, 1) {}

  // A token in the doorbell means "look again"; one is enough however many arrive. Rung only
  // while the consumer waits: a wait the runtime abandoned at shutdown leaves the channel
  // believing it still has a waiter, and a send then would complete a destroyed operation.
  void ring_if_waiting(std::unique_lock<std::mutex>& lock) {
    const bool ring = waiting && !consumer_gone;
    lock.unlock();
    if (ring) {
      doorbell.try_send(boost::system::error_code{});
    }
  }

  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool consumer_gone = false;
  bool waiting = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell;
};

}  // namespace detail

template <class T>
MediaQueueSender<T>::MediaQueueSender(std::shared_ptr<detail::MediaQueueCore<T>> core)
    : core_(std::move(core)) {
  if (core_ != nullptr) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

template <class T>
MediaQueueSender<T>::MediaQueueSender(const MediaQueueSender& other)
    : MediaQueueSender(other.core_) {
}

template <class T>
MediaQueueSender<T>& MediaQueueSender<T>::operator=(const MediaQueueSender& other) {
  if (this != &other) {
    *this = MediaQueueSender(other);
  }
  return *this;
}

template <class T>
MediaQueueSender<T>::MediaQueueSender(MediaQueueSender&& other) noexcept
    : core_(std::move(other.core_)) {
}

template <class T>
MediaQueueSender<T>& MediaQueueSender<T>::operator=(MediaQueueSender&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
  }
  return *this;
}

template <class T>
MediaQueueSender<T>::~MediaQueueSender() {
  reset();
}

template <class T>
bool MediaQueueSender<T>::send(T item) const {
  if (core_ == nullptr) {
    return false;
  }
  std::unique_lock lock(core_->mutex);
  if (core_->consumer_gone) {
    return false;
  }
  core_->items.push_back(std::move(item));
  core_->ring_if_waiting(lock);
  return true;
}

template <class T>
void MediaQueueSender<T>::reset() {
  if (core_ == nullptr) {
    return;
  }
  std::unique_lock lock(core_->mutex);
  if (--core_->senders == 0) {
    core_->ring_if_waiting(lock);
  } else {
    lock.unlock();
  }
  core_.reset();
}

template <class T>
MediaQueueReceiver<T>::MediaQueueReceiver(std::shared_ptr<detail::MediaQueueCore<T>> core)
    : core_(std::move(core)) {
}

template <class T>
MediaQueueReceiver<T>& MediaQueueReceiver<T>::operator=(MediaQueueReceiver&& other) noexcept {
  if (this != &other) {
    MediaQueueReceiver gone(std::move(*this));
    core_ = std::move(other.core_);
  }
  return *this;
}

template <class T>
MediaQueueReceiver<T>::~MediaQueueReceiver() {
  if (core_ == nullptr) {
    return;
  }
  std::deque<T> dropped;
  std::lock_guard lock(core_->mutex);
  core_->consumer_gone = true;
  dropped.swap(core_->items);
}

template <class T>
std::optional<T> MediaQueueReceiver<T>::try_receive() {
  if (core_ == nullptr) {
    return std::nullopt;
  }
  std::lock_guard lock(core_->mutex);
  if (core_->items.empty()) {
    return std::nullopt;
  }
  std::optional<T> item(std::move(core_->items.front()));
  core_->items.pop_front();
  return item;
}

template <class T>
asio::awaitable<std::optional<T>> MediaQueueReceiver<T>::receive() {
  if (core_ == nullptr) {
    co_return std::nullopt;
  }
  std::shared_ptr<detail::MediaQueueCore<T>> core = core_;

  // Clears `waiting` however this wait ends, also when the runtime destroys it unfinished.
  struct WaitingMark {
    detail::MediaQueueCore<T>& core;

    ~WaitingMark() {
      std::lock_guard lock(core.mutex);
      core.waiting = false;
    }
  } mark{*core};

  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      if (!core->items.empty()) {
        std::optional<T> item(std::move(core->items.front()));
        core->items.pop_front();
        co_return item;
      }
      if (core->senders == 0) {
        co_return std::nullopt;
      }
      core->waiting = true;
    }
    // A send between the look above and this wait left a token, so nothing is missed.
    auto [error] = co_await core->doorbell.async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) {
      // Cancelled: ends the task the way every other cancelled wait does.
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

template <class T>
std::pair<MediaQueueSender<T>, MediaQueueReceiver<T>> make_media_queue(asio::io_context& io) {
  auto core = std::make_shared<detail::MediaQueueCore<T>>(io);
  return {MediaQueueSender<T>(core), MediaQueueReceiver<T>(core)};
}

template class MediaQueueSender<VideoChannelEvent>;
template class MediaQueueReceiver<VideoChannelEvent>;
template std::pair<VideoEventSender, VideoEventReceiver>
make_media_queue<VideoChannelEvent>(asio::io_context&);
template class MediaQueueSender<ReceivedMediaFrame>;
template class MediaQueueReceiver<ReceivedMediaFrame>;
template std::pair<AudioFrameSender, AudioFrameReceiver>
make_media_queue<ReceivedMediaFrame>(asio::io_context&);

namespace {

const logging::LoggerPtr& channel_log() {
  static const logging::LoggerPtr logger =
      logging::get("velmoracast_desktop::receiver::tcp_server");
  return logger;
}

// The payload goes straight into its own vector; the prefix lands beside it.
struct FrameBody {
  std::array<std::uint8_t, kMediaPrefixBytes> prefix{};
  std::vector<std::uint8_t> payload;
};

// Whether the task was cancelled rather than the connection ending by itself.
asio::awaitable<bool> cancelled(const boost::system::error_code& error) {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return error == asio::error::operation_aborted ||
      state.cancelled() != asio::cancellation_type::none;
}

enum class FrameRead { complete, ended, cancelled };

// One frame: the header, decoded by `decode`, then the body into `body`. A length outside
// 4..`max_length` logs and ends the connection.
template <std::size_t N, class Decode>
asio::awaitable<FrameRead> read_frame(asio::ip::tcp::socket& connection,
                                      std::array<std::uint8_t, N>& header,
                                      const Decode& decode,
                                      std::uint32_t max_length,
                                      std::string_view channel,
                                      FrameBody& body) {
  auto [error, bytes] = co_await asio::async_read(connection, asio::buffer(header),
                                                  asio::as_tuple(asio::use_awaitable));
  if (error) {
    co_return co_await cancelled(error) ? FrameRead::cancelled : FrameRead::ended;
  }
  const std::uint32_t length = decode(header).length;
  const auto payload_bytes = media_payload_bytes(length, max_length);
  if (!payload_bytes) {
    channel_log()->error("Invalid {} frame length: {}", channel, length);
    co_return FrameRead::ended;
  }
  body.payload.resize(*payload_bytes);
  std::array<asio::mutable_buffer, 2> buffers{asio::buffer(body.prefix),
                                              asio::buffer(body.payload)};
  auto [body_error, body_bytes] =
      co_await asio::async_read(connection, buffers, asio::as_tuple(asio::use_awaitable));
  if (body_error) {
    co_return co_await cancelled(body_error) ? FrameRead::cancelled : FrameRead::ended;
  }
  co_return FrameRead::complete;
}

}  // namespace

std::string describe_peer(const asio::ip::tcp::endpoint& peer) {
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

asio::awaitable<void>
read_video_channel(asio::ip::tcp::socket connection, std::string peer, VideoEventSender events) {
  const auto& log = channel_log();
  std::uint64_t received = 0;
  std::array<std::uint8_t, kVideoHeaderBytes> header{};
  for (;;) {
    FrameBody body;
    const FrameRead read = co_await read_frame(
        connection, header, [](const auto& bytes) { return decode_video_header(bytes); },
        kMaxVideoFrameLength, "video", body);
    if (read == FrameRead::cancelled) {
      co_return;
    }
    if (read == FrameRead::ended) {
      break;
    }
    ReceivedMediaFrame frame =
        video_frame(decode_video_header(header), body.prefix, std::move(body.payload));
    ++received;
    if (received == 1 || received % 30 == 0) {
      log->info("[Pontiro Receiver] video frames received: {} (pts_us={}, keyframe={})", received,
                frame.pts_us, frame.flag);
    }
    if (!events.send(std::move(frame))) {
      break;
    }
  }
  log->info("Video client disconnected: {}", peer);
  events.send(VideoConnectionState{.connected = false});
}

asio::awaitable<void>
read_audio_channel(asio::ip::tcp::socket connection, std::string peer, AudioFrameSender frames) {
  const auto& log = channel_log();
  std::uint64_t received = 0;
  std::array<std::uint8_t, kAudioHeaderBytes> header{};
  for (;;) {
    FrameBody body;
    const FrameRead read = co_await read_frame(
        connection, header, [](const auto& bytes) { return decode_audio_header(bytes); },
        kMaxAudioFrameLength, "audio", body);
    if (read == FrameRead::cancelled) {
      co_return;
    }
    if (read == FrameRead::ended) {
      break;
    }
    ReceivedMediaFrame frame = audio_frame(decode_audio_header(header), std::move(body.payload));
    if (frame.flag) {
      log->info("[Pontiro Receiver] AAC config received: {} bytes", frame.payload.size());
    } else {
      ++received;
      if (received == 1 || received % 50 == 0) {
        log->info("[Pontiro Receiver] audio frames received: {} (pts_us={})", received,
                  frame.pts_us);
      }
    }
    if (!frames.send(std::move(frame))) {
      break;
    }
  }
  log->info("Audio client disconnected: {}", peer);
}

}  // namespace velmora::receiver
