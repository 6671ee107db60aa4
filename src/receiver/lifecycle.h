// Start, stop and restart of the phone receiver, and the stop a cast requests. Runtime tasks;
// none holds the state's lock across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "receiver/forwarders.h"
#include "receiver/state.h"
#include "receiver/status.h"
#include "records/records/network_adapter.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::receiver {

struct ServerTaskInputs;  // receiver/detail/server_tasks.h

using AdapterListing = std::expected<std::vector<records::NetworkAdapterInfo>, std::string>;
using PipelineFactory = std::function<std::expected<ReceiverMediaSinkPtr, std::string>()>;
struct ReceiverContext;
using ReceiverContextPtr = std::shared_ptr<const ReceiverContext>;
// Starts the eight server tasks over what the start bound, in order.
using ServerTaskStarter =
    std::function<std::vector<TaskHandle>(const ReceiverContextPtr&, ServerTaskInputs& inputs)>;

struct ReceiverTimings {
  std::chrono::milliseconds network_watch_period{10'000};
  std::chrono::milliseconds hangup_refresh_delay{3'000};
};

// What the lifecycle needs of the application; built once when the receiver registers.
struct ReceiverContext {
  SharedReceiverState state;
  boost::asio::io_context* io = nullptr;
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking = nullptr;
  StatusPublisher publisher;
  // The adapter enumeration; blocks, so it runs on the blocking pool.
  std::function<AdapterListing()> list_adapters;
  // Prepares GStreamer's environment and describes what it set.
  std::function<std::string()> configure_gstreamer;
  PipelineFactory build_pipeline;
  ServerTaskStarter start_server_tasks;
  // Withdraws and announces the mDNS advertisement again; blocks.
  std::function<std::expected<void, std::string>()> refresh_discovery;
  // What a phone's arrival asks of the application (status, window, cast playback).
  SessionHooks hooks;
  // The default audio output's identifier; blocks.
  std::function<std::optional<std::string>()> default_output_id;
  ReceiverTimings timings;
  // The network watch runs once per process.
  std::shared_ptr<std::atomic<bool>> network_watch_started = std::make_shared<std::atomic<bool>>();
};

using StartOutcome = std::expected<void, std::string>;

boost::asio::awaitable<StartOutcome> start_receiver(ReceiverContextPtr context);
boost::asio::awaitable<void> stop_receiver(ReceiverContextPtr context);
boost::asio::awaitable<void> restart_receiver(ReceiverContextPtr context);

// Starts a stop when a phone is connected; returns at once. Any thread.
void schedule_receiver_stop(const ReceiverContextPtr& context);

// Records and publishes the port failure; answers `error`.
std::string
fail_receiver_start(const ReceiverContext& context, const std::string& bind_ip, std::string error);

// Writes `status` under the lock, then publishes the copy.
void publish_receiver_status(const ReceiverContext& context, records::ReceiverStatus status);

inline constexpr const char* kReceiverCommandsLog = "velmoracast_desktop::receiver::commands";

}  // namespace velmora::receiver
