// The cast receiver's commands and the steps around its engine that the rest of the application
// calls: status, metadata, mute and playback control; the exit shutdown; the phone session's
// pre-emption; the one-time spawning of the cast tasks; the adapter list for the log.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/backend.h"
#include "app/managed_states.h"
#include "cast/cast_backend.h"
#include "records/records/network_adapter.h"
#include "records/records/receiver_status.h"

namespace velmora::cast {

// A second shared reference to the running engine, taken and released under the lock.
CastBackendPtr running_backend(app::CastState& state);

// The engine's status with `enabled` from the user's switch; the idle record without an engine.
records::CastReceiverStatus get_cast_status(app::CastState& state);

// The record newer than `after_revision`, or none (also without an engine).
std::optional<records::CastPlaybackMetadata> get_cast_metadata(app::CastState& state,
                                                               std::uint64_t after_revision);

// Fails with "cast 接收端未运行" without an engine.
std::expected<void, std::string> set_cast_muted(app::CastState& state, bool muted);

// The control text as the engine's request: "未知控制操作: " + text for any other text.
std::expected<CastControl, std::string> parse_cast_control(const std::string& control,
                                                           std::optional<std::uint64_t> position_ms,
                                                           std::optional<double> value,
                                                           std::optional<bool> muted);

struct CastControlRequest {
  std::string token;
  records::CastProtocol protocol = records::CastProtocol::dlna;
  std::string control;
  std::optional<std::uint64_t> position_ms;
  std::optional<double> value;
  std::optional<bool> muted;
};

// The engine's control_cast_playback as a job of `blocking`, awaited, with the request and the
// completion (or failure) lines. A task of the shared runtime.
boost::asio::awaitable<std::expected<void, std::string>> cast_playback_control(
    app::CastState& state, boost::asio::thread_pool& blocking, CastControlRequest request);

// Stops the front and then the engine (3000 ms) held in the state, leaving both empty. Called
// once by the exit sequence.
void shutdown_cast_on_exit(app::CastState& state);

// Ends the current AirPlay or DLNA playback when a phone session starts; the engine runs on.
void preempt_cast_playback(app::CastState& state);

using CastTaskBody = std::function<boost::asio::awaitable<void>()>;

// The first call per process spawns `body` on the shared runtime; later calls do nothing. True
// when this call spawned. Any thread.
bool spawn_cast_event_loop(app::App& app, CastTaskBody body);
bool spawn_cast_bind_ip_watch(app::App& app, CastTaskBody body);

// "name(type/ip)" per adapter, joined by ", ".
std::string describe_cast_adapters(const std::vector<records::NetworkAdapterInfo>& adapters);

// The four commands, the exit step and the phone receiver's pre-emption hook. Main thread,
// before the loop runs.
void register_cast_commands(app::FeatureRegistration& site);

}  // namespace velmora::cast
