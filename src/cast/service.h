// The cast receiver's lifecycle: the bind-adapter rule, start and stop of the engine and the
// stable DLNA front, and the watch that restarts both when the bound address moves.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/managed_states.h"
#include "cast/cast_backend.h"
#include "cast/stable_dlna/front.h"
#include "records/records/network_adapter.h"
#include "records/records/receiver_status.h"

namespace velmora::cast {

// Everything the service reaches outside CastState; each function may be called from a runtime
// worker, except those marked blocking, which run on `blocking`.
struct CastServiceDeps {
  app::CastState* state = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  // Blocking.
  std::function<std::expected<std::vector<records::NetworkAdapterInfo>, std::string>()>
      list_adapters;
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::function<void()> configure_gstreamer;
  CastBackendFactory make_backend;
  // Blocking (the identity read); called with the front's lock held.
  std::function<std::expected<StableDlnaFrontPtr, std::string>(const StableDlnaConfig&)>
      start_front;
  std::function<std::string(const std::filesystem::path&)> identity_id;
  std::function<void(const records::CastReceiverStatus&)> emit_status;
  // Both once per process.
  std::function<void()> spawn_event_loop;
  std::function<void()> spawn_bind_ip_watch;
  std::chrono::milliseconds watch_period{10000};
};

using CastServiceOutcome = std::expected<void, std::string>;

// "Velmora投屏_" + the text after the address's last "." + "(pc)".
std::string cast_device_name(const std::string& bind_ip);

// The chosen adapter's address, else the first usable Wi-Fi one, else the first usable one.
boost::asio::awaitable<std::expected<std::string, std::string>>
select_cast_bind_adapter(const CastServiceDeps& deps);

// Nothing when disabled, when another start runs or when the engine already runs.
boost::asio::awaitable<CastServiceOutcome> start_cast_receiver(const CastServiceDeps& deps);

// Nothing when no engine runs; an unconfirmed clean-up still publishes the idle status.
boost::asio::awaitable<CastServiceOutcome> stop_cast_receiver(const CastServiceDeps& deps);

// Restarts the service when the rule's address differs on two checks in a row. Never ends.
boost::asio::awaitable<void> watch_cast_bind_ip(CastServiceDeps deps);

// The status after a stop: nothing bound, nothing playing, error null.
records::CastReceiverStatus idle_cast_receiver_status(bool enabled);

}  // namespace velmora::cast
