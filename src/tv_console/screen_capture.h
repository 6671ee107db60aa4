// Screenshots and the live preview: the television writes a PNG with screencap, adb pulls it
// here and the television's copy is removed.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "devices/adb_run.h"

namespace velmora::tv_console {

// "<prefix>%Y%m%d_%H%M%S<suffix>" in local time.
std::string dated_file_name(const std::string& prefix,
                            std::chrono::system_clock::time_point when,
                            const std::string& suffix);

// Creates the parent folder chain of `local` when missing; the error's description otherwise.
std::expected<void, std::string> create_parent_folders(const std::filesystem::path& local);

// Pulls `remote` into `local` (its missing folders made first), then removes `remote` from the
// television; answers `local`. `pull_start_prefix` leads the text when adb cannot start.
boost::asio::awaitable<std::expected<std::string, std::string>>
save_pulled_file(devices::AdbRunner adb,
                 std::string device_id,
                 std::string remote,
                 std::filesystem::path local,
                 std::string pull_start_prefix);

// The private folder the previews land in: made with mkdtemp (0700) on first use and kept.
class PreviewFolder {
public:
  std::expected<std::filesystem::path, std::string> path();

private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

using PreviewFolderPtr = std::shared_ptr<PreviewFolder>;

// Saves "Screenshot_<stamp>.png" in `save_path` and answers its path.
boost::asio::awaitable<std::expected<std::string, std::string>>
capture_screenshot(devices::AdbRunner adb, std::string device_id, std::string save_path);

// "data:image/png;base64,..." of the television's screen; both copies are removed afterwards
// by a task of its own.
boost::asio::awaitable<std::expected<std::string, std::string>>
get_screen_preview(devices::AdbRunner adb, std::string device_id, PreviewFolderPtr folder);

}  // namespace velmora::tv_console
