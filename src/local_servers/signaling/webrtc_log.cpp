#include "local_servers/signaling/webrtc_log.h"

#include <chrono>
#include <system_error>

#include "logging/logging.h"
#include "records/app_paths.h"
#include "records/json/value.h"

namespace velmora::signaling {

std::string webrtc_log_file_name(std::string_view session, const std::tm& local) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return "webrtc_debug_log_" + std::string(session) + "_" + stamp + ".json";
}

std::filesystem::path auto_save_webrtc_log(const std::vector<std::string>& logs,
                                           const LogDirFn& log_dir,
                                           std::string_view session) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string name = webrtc_log_file_name(session, local);
  auto dir = log_dir();
  if (!dir) {
    return {};
  }
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);  // a failure shows in the write
  json::Value lines = json::Value::array();
  for (const auto& line : logs) {
    lines.push_back(line);
  }
  const auto path = *dir / name;
  // Session logs hold addresses and device names: this user only.
  if (!paths::write_private_file(path, json::write_pretty(lines))) {
    return {};
  }
  logging::get("velmoracast_desktop")
      ->info("[Frontend][session:{}] Auto-saved WebRTC log to {}", session, path.string());
  return path;
}

}  // namespace velmora::signaling
