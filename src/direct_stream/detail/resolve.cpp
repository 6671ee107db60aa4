// The resolver finishes a look-up only when getaddrinfo returns, cancelled or not; a cancelled
// task is answered at once and the late result dropped.
#include "direct_stream/detail/resolve.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::direct_stream::detail {
namespace asio = boost::asio;

namespace {

using Results = asio::ip::udp::resolver::results_type;

// Whichever comes first, the look-up or the cancellation, answers the waiting handler.
template <class Handler>
class Race : public std::enable_shared_from_this<Race<Handler>> {
public:
  explicit Race(Handler handler) : handler_(std::move(handler)) {}

  void finish(boost::system::error_code error, Results results) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (handler_) {
        handler.emplace(std::move(*handler_));
        handler_.reset();
      }
    }
    if (!handler) {
      return;
    }
    auto executor = asio::get_associated_executor(*handler);
    asio::post(executor, [h = std::move(*handler), error, results = std::move(results)]() mutable {
      std::move(h)(error, std::move(results));
    });
  }

private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

template <class Token>
auto async_resolve_cancellable(const std::string& host, Token token) {
  auto initiation = [host](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto race = std::make_shared<Race<decltype(handler)>>(std::move(handler));
    if (slot.is_connected()) {
      slot.assign(
          [race](asio::cancellation_type) { race->finish(asio::error::operation_aborted, {}); });
    }
    // Owned by the look-up itself, so the task may leave while getaddrinfo still runs.
    auto resolver = std::make_shared<asio::ip::udp::resolver>(executor);
    resolver->async_resolve(host, "", [race, resolver](boost::system::error_code e, Results r) {
      race->finish(e, std::move(r));
    });
  };
  return asio::async_initiate<Token, void(boost::system::error_code, Results)>(
      std::move(initiation), token);
}

}  // namespace

asio::awaitable<Resolved> resolve_first(const std::string& host) {
  boost::system::error_code error;
  auto address = asio::ip::make_address(host, error);
  if (!error) {
    co_return Resolved{address, {}};
  }
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  auto lookup = async_resolve_cancellable(host, asio::as_tuple(asio::use_awaitable));
  auto [failure, results] = co_await std::move(lookup);
  if (failure) {
    co_return Resolved{{}, failure.message()};
  }
  if (results.empty()) {
    co_return Resolved{{}, "no addresses to send data to"};
  }
  co_return Resolved{results.begin()->endpoint().address(), {}};
}

}  // namespace velmora::direct_stream::detail
