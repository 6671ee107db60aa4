// Limits are a timer raced against the operation in a parallel group: whichever ends first
// cancels the other, and the group waits for both, so nothing outlives the wait.
#include "direct_stream/detail/channel_socket.h"

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "app/poison_mutex.h"
#include "direct_stream/detail/resolve.h"

namespace velmora::direct_stream::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

bool running_or_throw(const app::ChannelRunningFlag& running) {
  if (running == nullptr) {
    return false;
  }
  auto guard = running->lock();
  if (!guard) {
    throw std::runtime_error(guard.error());
  }
  return **guard;
}

asio::awaitable<ConnectOutcome>
connect_within(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  Resolved resolved = co_await resolve_first(host);
  if (!resolved.error.empty()) {
    co_return ConnectOutcome{.socket = std::nullopt, .timed_out = false, .error = resolved.error};
  }
  tcp::socket socket(executor);
  asio::steady_timer timer(executor, limit);
  auto [order, connect_error, timer_error] =
      co_await asio::experimental::make_parallel_group(
          socket.async_connect(tcp::endpoint(resolved.address, port), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  co_await throw_if_cancelled();
  if (order[0] == 0 && !connect_error) {
    co_return ConnectOutcome{.socket = std::move(socket), .timed_out = false, .error = {}};
  }
  if (order[0] == 1) {
    co_return ConnectOutcome{.socket = std::nullopt, .timed_out = true, .error = {}};
  }
  co_return ConnectOutcome{
      .socket = std::nullopt, .timed_out = false, .error = connect_error.message()};
}

asio::awaitable<bool> write_all(tcp::socket& socket,
                                std::span<const std::uint8_t> bytes,
                                std::optional<std::chrono::milliseconds> limit) {
  if (!limit) {
    auto [error, written] = co_await asio::async_write(
        socket, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    (void)written;
    co_return !error;
  }
  asio::steady_timer timer(socket.get_executor(), *limit);
  auto [order, write_error, written, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)written;
  (void)timer_error;
  co_await throw_if_cancelled();
  co_return order[0] == 0 && !write_error;
}

void set_no_delay(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

void set_send_buffer(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::send_buffer_size(262144), ignored);
}

void set_unacknowledged_limit(tcp::socket& socket, std::chrono::milliseconds limit) {
  using UserTimeout = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
  boost::system::error_code ignored;
  socket.set_option(UserTimeout(static_cast<int>(limit.count())), ignored);
}

}  // namespace velmora::direct_stream::detail
