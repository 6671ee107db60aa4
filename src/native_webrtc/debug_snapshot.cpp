// Snapshot builds and the auto-export into the log folder.
#include "native_webrtc/debug_snapshot.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "native_webrtc/log.h"
#include "native_webrtc/state.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {

namespace {

std::string local_stamp(Wall at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

// The "<%Y%m%d>_<%H%M%S>" stamp of a copy's name, or nothing for any other file.
std::optional<std::string> copy_stamp(const std::string& name) {
  constexpr std::string_view kPrefix = "native_webrtc_debug_snapshot_";
  constexpr std::string_view kSuffix = ".json";
  constexpr std::size_t kStamp = 15;  // 20250314_093015
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
      name.size() < kPrefix.size() + 1 + 1 + kStamp + kSuffix.size()) {
    return std::nullopt;
  }
  std::string stamp = name.substr(name.size() - kSuffix.size() - kStamp, kStamp);
  if (name[name.size() - kSuffix.size() - kStamp - 1] != '_') {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (i == 8 ? stamp[i] != '_' : !digit) {
      return std::nullopt;
    }
  }
  return stamp;
}

}  // namespace

void prune_debug_snapshot_copies(const std::filesystem::path& dir, std::size_t keep) {
  std::vector<std::pair<std::string, std::filesystem::path>> copies;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) {
      continue;
    }
    std::string name = it->path().filename().string();
    if (auto stamp = copy_stamp(name)) {
      copies.emplace_back(*stamp + "/" + name, it->path());
    }
  }
  if (copies.size() <= keep) {
    return;
  }
  std::ranges::sort(copies, std::greater<>(),
                    &std::pair<std::string, std::filesystem::path>::first);
  for (std::size_t i = keep; i < copies.size(); ++i) {
    std::filesystem::remove(copies[i].second, ec);
  }
}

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
  // Snapshots hold session data: this user's alone, as the logs beside them.
  if (auto written = paths::write_private_file(path, text); !written) {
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
  if (auto ec = paths::make_private_dir(*dir)) {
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
  // Each session leaves about ten copies of up to 240 events: keep the folder bounded.
  prune_debug_snapshot_copies(*dir, kKeptDebugSnapshotCopies);
}

}  // namespace velmora::native_webrtc
