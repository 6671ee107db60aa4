// The registry of the running direct session in StreamingState (its channel entries and its
// pipeline), its stop, and the gate that keeps overlapping starts from mixing two sessions.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "direct_stream/direct_pipeline.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::direct_stream {

using Outcome = std::expected<void, std::string>;

// One holder at a time across waits: a start from its stop of the old session to its
// registration, and every other stop. Waiting for it can be cancelled.
class RegistryGate {
public:
  explicit RegistryGate(boost::asio::io_context& io);
  ~RegistryGate();
  RegistryGate(const RegistryGate&) = delete;
  RegistryGate& operator=(const RegistryGate&) = delete;

  // Gives the turn back when released.
  class Turn {
  public:
    Turn() = default;

    explicit Turn(RegistryGate* gate) : gate_(gate) {}

    Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

    Turn& operator=(Turn&&) = delete;
    ~Turn();

  private:
    RegistryGate* gate_ = nullptr;
  };

  boost::asio::awaitable<Turn> acquire();

private:
  struct Token;
  std::unique_ptr<Token> token_;
};

// Stops `pipeline` and then releases it on the pool, awaiting both; cancelling the wait leaves
// that work to finish there. Null does nothing.
boost::asio::awaitable<void> stop_pipeline_on_pool(boost::asio::thread_pool& pool,
                                                   app::DirectPipelinePtr pipeline);

// Empties the registry: clears every channel entry's flag, then stops and releases the
// pipeline on the pool. Fails only on a poisoned lock. The caller holds the gate's turn.
boost::asio::awaitable<Outcome> stop_registered_session(app::StreamingState& state,
                                                        boost::asio::thread_pool& pool);

// stop_registered_session in the gate's turn: the command's body and a timed-out start's.
boost::asio::awaitable<Outcome> stop_direct_streaming(app::StreamingState& state,
                                                      boost::asio::thread_pool& pool,
                                                      RegistryGate& gate);

// Puts `entries` in place of the registered ones, whose loops are told to end.
Outcome register_channel_loops(app::StreamingState& state,
                               std::vector<app::ChannelLoopEntry> entries);

// Puts `pipeline` into the slot; one it displaces is stopped on the pool before its release.
// With a poisoned slot `pipeline` is stopped the same way and the failure returned.
boost::asio::awaitable<Outcome> register_pipeline(app::StreamingState& state,
                                                  boost::asio::thread_pool& pool,
                                                  app::DirectPipelinePtr pipeline);

}  // namespace velmora::direct_stream
