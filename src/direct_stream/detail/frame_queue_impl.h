// The queue templates over Asio's concurrent channel; included where an item type is
// instantiated, so the channel headers stay out of the public ones.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "direct_stream/frame_queue.h"

namespace velmora::direct_stream {

namespace detail {

inline constexpr std::chrono::milliseconds kPollStep{1};

// The bytes an item counts against its queue's budget: a frame's data, a line's text.
template <class T>
std::size_t item_bytes(const T& item) {
  if constexpr (requires { item.data.size(); }) {
    return item.data.size();
  } else {
    return item.size();
  }
}

template <class T>
struct QueueCore {
  QueueCore(boost::asio::io_context& io, std::size_t capacity, std::size_t budget)
      : channel(io, capacity), byte_budget(budget) {}

  // Counts an item of `size` bytes in, unless others wait and it would pass the budget.
  bool reserve(std::size_t size) {
    const std::size_t before = bytes.fetch_add(size);
    const std::size_t waiting = items.fetch_add(1);
    if (waiting > 0 && (before > byte_budget || size > byte_budget - before)) {
      release(size);
      return false;
    }
    return true;
  }

  void release(std::size_t size) {
    bytes.fetch_sub(size);
    items.fetch_sub(1);
  }

  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel;
  const std::size_t byte_budget;
  std::atomic<std::size_t> items{0};
  std::atomic<std::size_t> bytes{0};
};

}  // namespace detail

template <class T>
QueueSender<T>::QueueSender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {
}

template <class T>
QueueSender<T>& QueueSender<T>::operator=(QueueSender&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

template <class T>
QueueSender<T>::~QueueSender() {
  close();
}

template <class T>
bool QueueSender<T>::send(T item) {
  if (core_ == nullptr) {
    return false;
  }
  const std::size_t size = detail::item_bytes(item);
  if (!core_->reserve(size)) {
    return false;
  }
  if (core_->channel.try_send(boost::system::error_code{}, std::move(item))) {
    return true;
  }
  core_->release(size);
  return false;
}

template <class T>
bool QueueSender<T>::send_dropping_oldest(T item) {
  if (core_ == nullptr) {
    return false;
  }
  const std::size_t size = detail::item_bytes(item);
  for (;;) {
    if (core_->reserve(size)) {
      // try_send leaves the item alone when it refuses it.
      if (core_->channel.try_send(boost::system::error_code{}, std::move(item))) {
        return true;
      }
      core_->release(size);
    }
    if (!core_->channel.is_open()) {
      return false;
    }
    // Full: the consumer may take one meanwhile, so this may drop nothing; the send retries.
    core_->channel.try_receive([this](boost::system::error_code error, T oldest) {
      if (!error) {
        core_->release(detail::item_bytes(oldest));
      }
    });
  }
}

template <class T>
bool QueueSender<T>::is_closed() const {
  return core_ == nullptr || !core_->channel.is_open();
}

template <class T>
std::size_t QueueSender<T>::queued_items() const {
  return core_ != nullptr ? core_->items.load() : 0;
}

template <class T>
std::size_t QueueSender<T>::queued_bytes() const {
  return core_ != nullptr ? core_->bytes.load() : 0;
}

template <class T>
void QueueSender<T>::close() {
  if (core_ != nullptr) {
    core_->channel.close();
    core_.reset();
  }
}

template <class T>
QueueReceiver<T>::QueueReceiver(std::shared_ptr<detail::QueueCore<T>> core)
    : core_(std::move(core)) {
}

template <class T>
QueueReceiver<T>& QueueReceiver<T>::operator=(QueueReceiver&& other) noexcept {
  if (this != &other) {
    if (core_ != nullptr) {
      core_->channel.close();
    }
    core_ = std::move(other.core_);
  }
  return *this;
}

template <class T>
QueueReceiver<T>::~QueueReceiver() {
  if (core_ != nullptr) {
    core_->channel.close();
  }
}

template <class T>
boost::asio::awaitable<std::optional<T>> QueueReceiver<T>::receive() {
  if (core_ == nullptr) {
    co_return std::nullopt;
  }
  // Keeps the channel alive while the wait is pending, whatever happens to this end.
  std::shared_ptr<detail::QueueCore<T>> core = core_;
  auto [error, item] =
      co_await core->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (error) {
    co_return std::nullopt;
  }
  core->release(detail::item_bytes(item));
  co_return std::optional<T>(std::move(item));
}

template <class T>
std::optional<T> QueueReceiver<T>::try_receive() {
  std::optional<T> out;
  if (core_ != nullptr) {
    core_->channel.try_receive([this, &out](boost::system::error_code error, T item) {
      if (!error) {
        core_->release(detail::item_bytes(item));
        out = std::move(item);
      }
    });
  }
  return out;
}

// Polls in steps of at most a millisecond rather than racing a receive against a timer: this
// Asio's channel refuses the next try_send after a cancelled receive, so a frame pushed just
// then would be lost, and a receive left outstanding outlives its task.
template <class T>
boost::asio::awaitable<typename QueueReceiver<T>::Timed>
QueueReceiver<T>::receive_for(std::chrono::nanoseconds limit) {
  if (core_ == nullptr) {
    co_return Timed{.item = std::nullopt, .closed = true};
  }
  std::shared_ptr<detail::QueueCore<T>> core = core_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (auto ready = try_receive()) {
      co_return Timed{.item = std::move(ready), .closed = false};
    }
    if (!core->channel.is_open()) {
      co_return Timed{.item = std::nullopt, .closed = true};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      co_return Timed{.item = std::nullopt, .closed = false};
    }
    timer.expires_at(std::min(deadline, now + detail::kPollStep));
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) {
      // The task was cancelled: it ends as at a closed queue.
      co_return Timed{.item = std::nullopt, .closed = true};
    }
  }
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>>
make_queue(boost::asio::io_context& io, std::size_t capacity, std::size_t byte_budget) {
  auto core = std::make_shared<detail::QueueCore<T>>(io, capacity, byte_budget);
  return {QueueSender<T>(core), QueueReceiver<T>(core)};
}

}  // namespace velmora::direct_stream

// Explicit instantiation of the queue for one item type; in one .cpp per type.
#define VELMORA_DIRECT_QUEUE_INSTANTIATE(T)                                                        \
  template class velmora::direct_stream::QueueSender<T>;                                           \
  template class velmora::direct_stream::QueueReceiver<T>;                                         \
  template std::pair<velmora::direct_stream::QueueSender<T>,                                       \
                     velmora::direct_stream::QueueReceiver<T>>                                     \
  velmora::direct_stream::make_queue<T>(boost::asio::io_context&, std::size_t, std::size_t)
