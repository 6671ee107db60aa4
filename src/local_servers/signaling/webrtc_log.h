// auto_save_webrtc_log: a stopped WebRTC session's recent log lines, kept as a JSON file in the
// log folder for diagnosis.
#pragma once

#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::signaling {

// "webrtc_debug_log_" + session + "_" + local YYYYmmdd_HHMMSS + ".json".
std::string webrtc_log_file_name(std::string_view session, const std::tm& local);

using LogDirFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// Writes the lines; never fails towards the caller (a failure leaves no file). Answers the path
// written, empty when nothing was.
std::filesystem::path auto_save_webrtc_log(const std::vector<std::string>& logs,
                                           const LogDirFn& log_dir,
                                           std::string_view session);

}  // namespace velmora::signaling
