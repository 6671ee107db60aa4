// The remote files live under /data/local/tmp, the one folder adb's shell may write on every
// television. The preview's local copy sits in a folder only this user can enter, so another
// local user cannot swap the picture between pull and read.
#include "tv_console/screen_capture.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/base64.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "devices/adb_connect.h"
#include "tv_console/adb_commands.h"

namespace velmora::tv_console {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScreenshotRemote = "/data/local/tmp/screen_cap.png";

std::expected<std::string, std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(base::os_error_text(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected(base::os_error_text(EIO));
  }
  return bytes;
}

}  // namespace

std::string dated_file_name(const std::string& prefix,
                            std::chrono::system_clock::time_point when,
                            const std::string& suffix) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return prefix + stamp + suffix;
}

std::expected<void, std::string> create_parent_folders(const fs::path& local) {
  const fs::path parent = local.parent_path();
  std::error_code ec;
  if (parent.empty() || fs::is_directory(parent, ec)) {
    return {};
  }
  fs::create_directories(parent, ec);
  if (ec) {
    return std::unexpected(base::os_error_text(ec));
  }
  return {};
}

std::expected<fs::path, std::string> PreviewFolder::path() {
  std::lock_guard lock(mutex_);
  if (path_) {
    return *path_;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "velmoracast-preview-XXXXXX")
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(base::os_error_text(errno));
  }
  path_ = pattern;
  return *path_;
}

boost::asio::awaitable<std::expected<std::string, std::string>>
save_pulled_file(devices::AdbRunner adb,
                 std::string device_id,
                 std::string remote,
                 fs::path local,
                 std::string pull_start_prefix) {
  if (auto made = create_parent_folders(local); !made) {
    co_return std::unexpected("Failed to create local directory: " + made.error());
  }
  std::string local_text = local.string();
  // Each task is named before it is awaited: GCC 12 destroys temporaries of a co_await twice.
  auto pull_task =
      run_to_end(adb, {"-s", device_id, "pull", remote, local_text}, std::move(pull_start_prefix));
  auto pull = co_await std::move(pull_task);
  if (!pull) {
    co_return std::unexpected(std::move(pull.error()));
  }
  if (pull->status.code != 0) {
    co_return std::unexpected("ADB Pull Failed. Stderr: " + collected_text(pull->err) +
                              ", Stdout: " + collected_text(pull->out));
  }
  auto rm_task = run_ignoring_outcome(std::move(adb), {"-s", device_id, "shell", "rm", remote});
  if (auto removed = co_await std::move(rm_task); !removed) {
    co_return std::unexpected(std::move(removed.error()));
  }
  co_return local_text;
}

boost::asio::awaitable<std::expected<std::string, std::string>>
capture_screenshot(devices::AdbRunner adb, std::string device_id, std::string save_path) {
  auto cap_task = run_to_end(adb, {"-s", device_id, "shell", "screencap", "-p", kScreenshotRemote},
                             "Failed to capture screenshot: ");
  auto cap = co_await std::move(cap_task);
  if (!cap) {
    co_return std::unexpected(std::move(cap.error()));
  }
  if (cap->status.code != 0) {
    co_return std::unexpected("Screenshot failed: " + collected_text(cap->err));
  }
  fs::path local = fs::path(save_path) /
                   dated_file_name("Screenshot_", std::chrono::system_clock::now(), ".png");
  auto save = save_pulled_file(std::move(adb), std::move(device_id), kScreenshotRemote,
                               std::move(local), "Failed to pull screenshot: ");
  auto saved = co_await std::move(save);
  co_return saved;
}

boost::asio::awaitable<std::expected<std::string, std::string>>
get_screen_preview(devices::AdbRunner adb, std::string device_id, PreviewFolderPtr folder) {
  const auto stamp = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
  const std::string remote = "/data/local/tmp/preview_" + stamp + ".png";
  auto cap_task =
      run_to_end(adb, {"-s", device_id, "shell", "screencap", "-p", remote}, "Cap failed: ");
  auto cap = co_await std::move(cap_task);
  if (!cap) {
    co_return std::unexpected(std::move(cap.error()));
  }
  if (cap->status.code != 0) {
    co_return std::unexpected("Cap failed: " + collected_text(cap->err));
  }
  auto dir = folder->path();
  if (!dir) {
    co_return std::unexpected("Pull failed: " + dir.error());
  }
  const std::string local = (*dir / ("qz_preview_" + stamp + ".png")).string();
  auto pull_task = run_to_end(adb, {"-s", device_id, "pull", remote, local}, "Pull failed: ");
  auto pull = co_await std::move(pull_task);
  if (!pull) {
    co_return std::unexpected(std::move(pull.error()));
  }
  if (pull->status.code != 0) {
    auto rm_task = run_ignoring_outcome(adb, {"-s", device_id, "shell", "rm", remote});
    if (auto removed = co_await std::move(rm_task); !removed) {
      co_return std::unexpected(std::move(removed.error()));
    }
    co_return std::unexpected("Pull failed: " + collected_text(pull->err));
  }
  auto bytes = read_whole(local);
  if (!bytes) {
    co_return std::unexpected("Read local failed: " + bytes.error());
  }
  std::string answer = "data:image/png;base64," + base::base64_encode(*bytes);
  // Not awaited: the answer need not wait for the two removals.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        devices::cleanup_screen_preview(std::move(adb), device_id, remote, local),
                        boost::asio::detached);
  co_return answer;
}

}  // namespace velmora::tv_console
