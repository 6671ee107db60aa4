// The cast receiver's settings commands (adapter, receiving switch, mirror quality) and the
// receiver window's restart of the discovery services. The settings live in CastState only; a
// changed adapter or quality reaches a running receiver through a stop and a start.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "commands/registry.h"

namespace velmora::app {
struct FeatureRegistration;
}  // namespace velmora::app

namespace velmora::cast {

using SettingsOutcome = std::expected<void, std::string>;
using SettingsStep = std::function<boost::asio::awaitable<SettingsOutcome>()>;

// What the commands reach outside CastState; every function is called from a runtime worker
// with no lock held.
struct CastSettingsDeps {
  app::CastState* state = nullptr;
  SettingsStep start_cast;
  SettingsStep stop_cast;
  // The phone receiver's servers run.
  std::function<bool()> phone_receiver_running;
  // Stops and starts the phone receiver; logs its own failure.
  std::function<boost::asio::awaitable<void>()> restart_phone_receiver;
  SettingsStep start_phone_receiver;
  // Withdraws and registers the application's own mDNS record again; nothing before the
  // manifest server has a port.
  std::function<boost::asio::awaitable<void>()> reregister_service;
};

// "720p", "1080p", "4k" and "4K" are kept; anything else is "1080p".
std::string normalise_mirror_quality(std::string_view resolution);
// 60 from 60 up, else 30.
std::uint32_t normalise_mirror_fps(std::uint32_t fps);

boost::asio::awaitable<SettingsOutcome>
set_cast_network_adapter(CastSettingsDeps deps, std::optional<std::string> adapter_id);
boost::asio::awaitable<SettingsOutcome> set_cast_receiver_enabled(CastSettingsDeps deps,
                                                                  bool enabled);
boost::asio::awaitable<SettingsOutcome>
set_cast_mirror_quality(CastSettingsDeps deps, std::string resolution, std::uint32_t fps);
// Phone receiver, mDNS record, cast receiver, each awaited in turn; only the cast receiver's
// step can fail the command.
boost::asio::awaitable<SettingsOutcome> restart_discovery_service(CastSettingsDeps deps);

void register_cast_settings_commands(commands::CommandRegistry& registry, CastSettingsDeps deps);

// The commands over the registered cast service, phone receiver and mDNS record.
void register_cast_settings(app::FeatureRegistration& site);

}  // namespace velmora::cast
