// The RTSP debug snapshot: the streaming state's histories (repeats merged), the session and
// stream they point at and what the media server reports for it, as one pretty JSON file in the
// log folder. Written when a mirroring session or a smoke test ends and into every log bundle.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/records/rtsp_events.h"
#include "rtsp/host.h"
#include "rtsp/media_server_api.h"

namespace velmora::rtsp {

inline constexpr const char* kLatestSnapshotFile = "rtsp_debug_snapshot_latest.json";

// One record per key in first-seen order, later records merged in (see the .cpp for the rules).
std::vector<records::RtspSenderState>
compact_sender_states(std::vector<records::RtspSenderState> states);
std::vector<records::RtspRuntimeStats>
compact_runtime_stats(std::vector<records::RtspRuntimeStats> stats);
std::vector<records::RtspStartupStage>
compact_startup_stages(std::vector<records::RtspStartupStage> stages);

// The media server's observation of a stream path (or of every stream). Blocks.
using ObserveFn =
    std::function<MediaServerObservation(const std::optional<std::string>& active_path)>;

// What the snapshot reads besides the streaming state.
struct SnapshotSources {
  ObserveFn observe;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The running media server's observation and the system clock.
SnapshotSources default_snapshot_sources(const RtspHost& host);

// The snapshot's text. Fails only on a poisoned history lock.
std::expected<std::string, std::string> render_rtsp_debug_snapshot(const RtspHost& host,
                                                                   const SnapshotSources& sources);

// Renders and writes the snapshot to `path` (created or truncated; no folder is made). Blocks.
std::expected<void, std::string> build_rtsp_debug_snapshot(const RtspHost& host,
                                                           const std::filesystem::path& path,
                                                           const SnapshotSources& sources);
std::expected<void, std::string> build_rtsp_debug_snapshot(const RtspHost& host,
                                                           const std::filesystem::path& path);

// Writes the latest and a timestamped snapshot into the log folder; reports only in the log.
// Blocks: the blocking pool.
void export_rtsp_debug_snapshot(const RtspHost& host, const SnapshotSources& sources);
void export_rtsp_debug_snapshot(const RtspHost& host);

}  // namespace velmora::rtsp
