// First-in-first-out queues between GStreamer's streaming threads (or the start path) and a
// channel loop on the runtime: sending never waits; dropping either end closes the queue. A
// queue may hold a bounded number of items and of bytes (an item's `data` or its text).
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace velmora::direct_stream {

namespace detail {
template <class T>
struct QueueCore;
}  // namespace detail

// The producer's end; any thread. Move-only: the last holder closes the queue when it goes.
template <class T>
class QueueSender {
public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueCore<T>> core);
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender&& other) noexcept;
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;
  ~QueueSender();

  // False when the queue is closed (the receiver went, or close() ran) or full; the item is
  // dropped. An empty queue takes any one item, however large.
  bool send(T item);
  // As send, but a full queue lets its oldest items go to make room.
  bool send_dropping_oldest(T item);
  void close();

  bool is_open() const { return core_ != nullptr; }

  // The receiver went or close() ran.
  bool is_closed() const;
  // What waits in the queue now.
  std::size_t queued_items() const;
  std::size_t queued_bytes() const;

private:
  std::shared_ptr<detail::QueueCore<T>> core_;
};

// The consumer's end; one runtime task at a time.
template <class T>
class QueueReceiver {
public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueCore<T>> core);
  QueueReceiver(QueueReceiver&& other) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept;
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver();

  // The next item; nothing once the queue is closed (items still queued then are dropped).
  // Cancelling the awaiting task ends the wait with nothing.
  boost::asio::awaitable<std::optional<T>> receive();
  // The next item when one is queued now.
  std::optional<T> try_receive();

  struct Timed {
    std::optional<T> item;
    bool closed = false;  // no item, and none will come
  };

  // The next item, waiting at most `limit` (looking again every millisecond); neither item nor
  // closed when the limit passed. Cancelling the task ends the wait as closed. Nothing sent
  // meanwhile is lost or refused.
  boost::asio::awaitable<Timed> receive_for(std::chrono::nanoseconds limit);

private:
  std::shared_ptr<detail::QueueCore<T>> core_;
};

inline constexpr std::size_t kUnboundedQueue = std::numeric_limits<std::size_t>::max();

// A new open queue whose waits complete on `io`, holding at most `capacity` items and at most
// `byte_budget` bytes.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(boost::asio::io_context& io,
                                                       std::size_t capacity = kUnboundedQueue,
                                                       std::size_t byte_budget = kUnboundedQueue);

}  // namespace velmora::direct_stream
