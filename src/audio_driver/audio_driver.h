// The virtual audio driver (BlackHole) commands: checks through system_profiler, installation,
// repair and removal through osascript's administrator prompt.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/registry.h"

namespace velmora::audio_driver {

inline constexpr std::string_view kDriverBundle = "/Library/Audio/Plug-Ins/HAL/BlackHole2ch.driver";
inline constexpr std::string_view kPackageRelative = "resources/drivers/BlackHole2ch.pkg";

struct DriverPlaces {
  std::filesystem::path bundle{kDriverBundle};
  // The application's resource folder.
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
  // The build-time project folder, for running from the source tree.
  std::filesystem::path project_dir;
};

// Whether a system_profiler audio report shows a BlackHole device as the default output.
bool report_has_blackhole_default_output(std::string_view report);

// The AppleScript line that installs `package` with administrator rights.
std::string install_script(std::string_view package);

bool check_blackhole_device_visible();
bool check_blackhole_driver_installed(const DriverPlaces& places);
std::expected<bool, std::string> check_is_blackhole_default_output();
std::expected<void, std::string> install_audio_driver(const DriverPlaces& places, bool force);
std::expected<bool, std::string> uninstall_audio_driver(const DriverPlaces& places);

void register_audio_driver_commands(commands::CommandRegistry& registry, DriverPlaces places);

}  // namespace velmora::audio_driver
