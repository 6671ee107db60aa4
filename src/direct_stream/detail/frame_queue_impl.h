// The queue templates over Asio's concurrent channel; included where an item type is
// instantiated, so the channel headers stay out of the public ones.
#pragma once

#include <cstdint>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "direct_stream/frame_queue.h"

namespace velmora::direct_stream {

namespace detail {

template <class T>
struct QueueCore {
  QueueCore(boost::asio::io_context& io, std::size_t capacity) : channel(io, capacity) {}

  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)> channel;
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
  return core_->channel.try_send(boost::system::error_code{}, std::move(item));
}

template <class T>
bool QueueSender<T>::send_dropping_oldest(T item) {
  if (core_ == nullptr) {
    return false;
  }
  while (!core_->channel.try_send(boost::system::error_code{}, std::move(item))) {
    if (!core_->channel.is_open()) {
      return false;
    }
    // Full: the consumer may take one meanwhile, so this may drop nothing; the send retries.
    core_->channel.try_receive([](boost::system::error_code, T) {});
  }
  return true;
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
  co_return std::optional<T>(std::move(item));
}

template <class T>
std::optional<T> QueueReceiver<T>::try_receive() {
  std::optional<T> out;
  if (core_ != nullptr) {
    core_->channel.try_receive([&out](boost::system::error_code error, T item) {
      if (!error) {
        out = std::move(item);
      }
    });
  }
  return out;
}

template <class T>
boost::asio::awaitable<typename QueueReceiver<T>::Timed>
QueueReceiver<T>::receive_for(std::chrono::nanoseconds limit) {
  if (core_ == nullptr) {
    co_return Timed{.item = std::nullopt, .closed = true};
  }
  if (auto ready = try_receive()) {
    co_return Timed{.item = std::move(ready), .closed = false};
  }
  std::shared_ptr<detail::QueueCore<T>> core = core_;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // The group hands over both results, so an item the receive got as the timer cancelled it
  // still reaches the caller.
  auto [order, received, item, expired] =
      co_await boost::asio::experimental::make_parallel_group(
          core->channel.async_receive(boost::asio::deferred),
          timer.async_wait(boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  (void)expired;
  if (!received) {
    co_return Timed{.item = std::optional<T>(std::move(item)), .closed = false};
  }
  co_return Timed{.item = std::nullopt, .closed = order[0] == 0};
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(boost::asio::io_context& io,
                                                       std::size_t capacity) {
  auto core = std::make_shared<detail::QueueCore<T>>(io, capacity);
  return {QueueSender<T>(core), QueueReceiver<T>(core)};
}

}  // namespace velmora::direct_stream

// Explicit instantiation of the queue for one item type; in one .cpp per type.
#define VELMORA_DIRECT_QUEUE_INSTANTIATE(T)                                                        \
  template class velmora::direct_stream::QueueSender<T>;                                           \
  template class velmora::direct_stream::QueueReceiver<T>;                                         \
  template std::pair<velmora::direct_stream::QueueSender<T>,                                       \
                     velmora::direct_stream::QueueReceiver<T>>                                     \
  velmora::direct_stream::make_queue<T>(boost::asio::io_context&, std::size_t)
