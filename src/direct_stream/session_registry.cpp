// The registry's locks are taken one at a time and never held across a wait; the pipeline's
// stop, which joins its threads, runs on the blocking pool.
#include "direct_stream/session_registry.h"

#include <exception>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/freed_memory.h"
#include "direct_stream/channel_handles.h"
#include "direct_stream/log.h"

namespace velmora::direct_stream {

namespace {

using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

void stop_entries(const std::vector<app::ChannelLoopEntry>& entries) {
  for (const app::ChannelLoopEntry& entry : entries) {
    stream_log()->info("pontiro-tcp | Stopping {} channel loop", entry.name);
    stop_channel_loop(entry);
  }
}

}  // namespace

struct RegistryGate::Token {
  explicit Token(boost::asio::io_context& io) : channel(io, 1) {}

  Signal channel;  // holds the one token while nobody has the turn
};

RegistryGate::RegistryGate(boost::asio::io_context& io) : token_(std::make_unique<Token>(io)) {
  token_->channel.try_send(boost::system::error_code{});
}

RegistryGate::~RegistryGate() = default;

RegistryGate::Turn::~Turn() {
  if (gate_ != nullptr) {
    gate_->token_->channel.try_send(boost::system::error_code{});
  }
}

boost::asio::awaitable<RegistryGate::Turn> RegistryGate::acquire() {
  co_await token_->channel.async_receive(boost::asio::use_awaitable);
  co_return Turn(this);
}

boost::asio::awaitable<void> stop_pipeline_on_pool(boost::asio::thread_pool& pool,
                                                   app::DirectPipelinePtr pipeline) {
  if (pipeline == nullptr) {
    co_return;
  }
  auto done = std::make_shared<Signal>(co_await boost::asio::this_coro::executor, 1);
  boost::asio::post(pool, [pipeline = std::move(pipeline), done]() mutable {
    try {
      (void)pipeline->stop();
    } catch (const std::exception& error) {
      stream_log()->warn("pontiro-tcp | pipeline stop failed: {}", error.what());
    }
    pipeline.reset();  // the only holder: released here, after its stop
    base::hand_back_freed_memory();
    done->try_send(boost::system::error_code{});
  });
  co_await done->async_receive(boost::asio::use_awaitable);
}

boost::asio::awaitable<Outcome> stop_registered_session(app::StreamingState& state,
                                                        boost::asio::thread_pool& pool) {
  stream_log()->info("Stopping direct streaming");
  app::DirectPipelinePtr pipeline;
  {
    auto slot = state.direct_pipeline.lock();
    if (!slot) {
      co_return std::unexpected(slot.error());
    }
    pipeline = std::move(**slot);
  }
  std::string failure;
  {
    auto loops = state.direct_channel_loops.lock();
    if (!loops) {
      failure = loops.error();
    } else {
      std::vector<app::ChannelLoopEntry> entries = std::move(**loops);
      (*loops)->clear();
      stop_entries(entries);
    }
  }
  co_await stop_pipeline_on_pool(pool, std::move(pipeline));
  if (!failure.empty()) {
    co_return std::unexpected(std::move(failure));
  }
  co_return Outcome{};
}

boost::asio::awaitable<Outcome> stop_direct_streaming(app::StreamingState& state,
                                                      boost::asio::thread_pool& pool,
                                                      RegistryGate& gate) {
  RegistryGate::Turn turn = co_await gate.acquire();
  Outcome outcome = co_await stop_registered_session(state, pool);
  co_return outcome;
}

Outcome register_channel_loops(app::StreamingState& state,
                               std::vector<app::ChannelLoopEntry> entries) {
  std::vector<app::ChannelLoopEntry> replaced;
  {
    auto loops = state.direct_channel_loops.lock();
    if (!loops) {
      return std::unexpected(loops.error());
    }
    replaced = std::exchange(**loops, std::move(entries));
  }
  stop_entries(replaced);
  return {};
}

boost::asio::awaitable<Outcome> register_pipeline(app::StreamingState& state,
                                                  boost::asio::thread_pool& pool,
                                                  app::DirectPipelinePtr pipeline) {
  std::string failure;
  {
    auto slot = state.direct_pipeline.lock();
    if (!slot) {
      failure = slot.error();
    } else {
      pipeline = std::exchange(**slot, std::move(pipeline));
    }
  }
  // Now either the displaced pipeline or, after a failure, the new one.
  co_await stop_pipeline_on_pool(pool, std::move(pipeline));
  if (!failure.empty()) {
    co_return std::unexpected(std::move(failure));
  }
  co_return Outcome{};
}

}  // namespace velmora::direct_stream
