// The developer's debug report hook: when the build's source tree holds
// ".dbg/windows-rtsp-lag.env" beside its project folder, selected events are POSTed as JSON to the
// collector named there. Otherwise, and on every failure, nothing happens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace velmora::rtsp {

// The settings file of the build's source tree; nothing when the project folder has no parent.
std::optional<std::filesystem::path> debug_settings_path(const std::filesystem::path& project_dir);

// Reads the settings again and sends one report. Blocks for the file read and the connection.
void send_debug_report(std::string_view run_id,
                       std::string_view hypothesis_id,
                       std::string_view location,
                       std::string_view message,
                       const json::Value& data);

// As above with the settings file and the clock (milliseconds since 1970) given.
void send_debug_report_with(const std::filesystem::path& settings_file,
                            const std::function<std::uint64_t()>& now_ms,
                            std::string_view run_id,
                            std::string_view hypothesis_id,
                            std::string_view location,
                            std::string_view message,
                            const json::Value& data);

}  // namespace velmora::rtsp
