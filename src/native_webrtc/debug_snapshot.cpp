// Snapshot builds and the auto-export into the log folder.
#include "native_webrtc/debug_snapshot.h"

#include <cerrno>
#include <ctime>
#include <exception>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "base/os_error.h"
#include "native_webrtc/log.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                  std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(base::os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    return std::unexpected(base::os_error_text(errno));
  }
  return {};
}

std::string local_stamp(Wall at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

}  // namespace

std::expected<void, std::string> build_debug_snapshot(NativeWebRTCState& state,
                                                      const std::filesystem::path& path) {
  NativeWebRTCDebugSnapshot copy;
  {
    auto record = state.debug_snapshot.lock();
    if (!record) {
      return std::unexpected(record.error());
    }
    copy = **record;
  }
  std::string text;
  try {
    text = json::to_pretty(copy);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Failed to serialize Native WebRTC debug snapshot: ") +
                           e.what());
  }
  if (auto written = write_whole_file(path, text); !written) {
    return std::unexpected("Failed to write Native WebRTC debug snapshot " + path.string() + ": " +
                           written.error());
  }
  return {};
}

void auto_export_debug_snapshot(NativeWebRTCState& state, const std::string& reason) {
  auto log = native_log();
  auto dir = state.deps.log_dir ? state.deps.log_dir()
                                : std::expected<std::filesystem::path, std::string>(
                                      std::unexpected(std::string("no log folder")));
  if (!dir) {
    log->info("[Native WebRTC] skip auto-export: app_log_dir unavailable");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) {
    log->info("[Native WebRTC] skip auto-export: failed to create log dir {}: {}", dir->string(),
              base::os_error_text(ec));
    return;
  }
  auto latest = *dir / kLatestDebugSnapshotFile;
  if (auto built = build_debug_snapshot(state, latest)) {
    log->info("[Native WebRTC] auto-exported latest debug snapshot to {}", latest.string());
  } else {
    log->info("[Native WebRTC] failed to auto-export latest debug snapshot: {}", built.error());
  }
  auto stamped = *dir / ("native_webrtc_debug_snapshot_" + reason + "_" +
                         local_stamp(state.clock.wall_now()) + ".json");
  if (auto built = build_debug_snapshot(state, stamped)) {
    log->info("[Native WebRTC] auto-exported timestamped debug snapshot to {}", stamped.string());
  } else {
    log->info("[Native WebRTC] failed to auto-export timestamped debug snapshot: {}",
              built.error());
  }
}

}  // namespace velmora::native_webrtc
