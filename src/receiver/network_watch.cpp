// One remembered candidate address: a new address must be seen twice before the restart, so a
// short flip (or an address that changes back) costs nothing.
#include "receiver/network_watch.h"

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/await.h"
#include "logging/logging.h"

namespace velmora::receiver {

namespace asio = boost::asio;

namespace {

// The first Wi-Fi adapter's address; a failed listing or job counts as no adapter.
asio::awaitable<std::optional<std::string>> current_wifi_ip(const ReceiverContext& context) {
  std::function<std::optional<std::string>()> job = [list = context.list_adapters] {
    std::optional<std::string> ip;
    if (auto listing = list()) {
      for (const auto& adapter : *listing) {
        if (adapter.type == "wifi") {
          ip = adapter.ip;
          break;
        }
      }
    }
    return ip;
  };
  try {
    auto task = base::run_blocking(*context.blocking, std::move(job));
    auto ip = co_await std::move(task);
    co_return ip;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

asio::awaitable<void> run_receiver_network_watch(ReceiverContextPtr context) {
  std::optional<std::string> candidate;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(context->timings.network_watch_period);
    co_await timer.async_wait(asio::use_awaitable);
    auto read = current_wifi_ip(*context);
    auto ip = co_await std::move(read);
    if (!ip) {
      candidate.reset();
      continue;
    }
    std::string bound;
    {
      auto guard = context->state->lock();
      if (!guard) {
        candidate.reset();
        continue;
      }
      bound = (*guard)->status.bind_ip.value_or("");
    }
    if (*ip == bound) {
      candidate.reset();
      continue;
    }
    bool running = false;
    {
      auto guard = context->state->lock();
      running = guard && (*guard)->running;
    }
    if (!running) {
      candidate.reset();
      continue;
    }
    if (!candidate || *candidate != *ip) {
      candidate = *ip;
      continue;
    }
    logging::get(kReceiverCommandsLog)
        ->warn("[Pontiro Receiver] network changed: bound {} -> current {}, restarting receiver",
               bound, *ip);
    candidate.reset();
    auto restart = restart_receiver(context);
    co_await std::move(restart);
  }
}

void spawn_receiver_network_watch(const ReceiverContextPtr& context) {
  if (context->network_watch_started->exchange(true)) {
    return;
  }
  (void)spawn_task(context->executor, run_receiver_network_watch(context),
                   "run_receiver_network_watch");
}

}  // namespace velmora::receiver
