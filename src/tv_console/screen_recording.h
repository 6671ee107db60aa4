// Screen recording: screenrecord runs on the television under an adb child that the one
// ScreenRecordState holds; the stop interrupts it, pulls the MP4 and removes the remote copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/managed_states.h"
#include "devices/adb_run.h"

namespace velmora::tv_console {

inline constexpr const char* kRecordingRemote = "/data/local/tmp/screen_record.mp4";

// adb's arguments for a recording, or "Invalid recording size: <size>" for a size that is not
// digits, "x", digits (the television's shell would parse anything else).
std::expected<std::vector<std::string>, std::string>
recording_args(const std::string& device_id,
               const std::optional<std::string>& size,
               std::optional<std::uint32_t> bit_rate_mbps,
               std::optional<std::uint32_t> time_limit_s);

// Starts the recording child and keeps it in `state`; refused while one is kept. The state's
// lock is held only for the check, the start and the store.
std::expected<void, std::string> start_screen_recording(const adb::AdbEnvironment& adb,
                                                        app::ScreenRecordState& state,
                                                        const std::string& device_id,
                                                        const std::optional<std::string>& size,
                                                        std::optional<std::uint32_t> bit_rate,
                                                        std::optional<std::uint32_t> time_limit);

// Interrupts screenrecord on `device_id`, waits `settle`, ends the kept child and pulls the file
// as "Record_<stamp>.mp4" into `save_path`; answers the local path.
boost::asio::awaitable<std::expected<std::string, std::string>>
stop_screen_recording(devices::AdbRunner adb,
                      app::ScreenRecordState& state,
                      std::string device_id,
                      std::string save_path,
                      std::chrono::milliseconds settle);

}  // namespace velmora::tv_console
