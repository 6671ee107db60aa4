// The RTSP debug snapshot.
#include "rtsp/snapshot.h"

namespace velmora::rtsp {

std::vector<records::RtspSenderState>
compact_sender_states(std::vector<records::RtspSenderState> states) {
  return states;
}

std::vector<records::RtspRuntimeStats>
compact_runtime_stats(std::vector<records::RtspRuntimeStats> stats) {
  return stats;
}

std::vector<records::RtspStartupStage>
compact_startup_stages(std::vector<records::RtspStartupStage> stages) {
  return stages;
}

SnapshotSources default_snapshot_sources(const RtspHost&) {
  return {};
}

std::expected<std::string, std::string> render_rtsp_debug_snapshot(const RtspHost&,
                                                                   const SnapshotSources&) {
  return std::unexpected(std::string("not built yet"));
}

std::expected<void, std::string>
build_rtsp_debug_snapshot(const RtspHost&, const std::filesystem::path&, const SnapshotSources&) {
  return std::unexpected(std::string("not built yet"));
}

std::expected<void, std::string> build_rtsp_debug_snapshot(const RtspHost& host,
                                                           const std::filesystem::path& path) {
  return build_rtsp_debug_snapshot(host, path, default_snapshot_sources(host));
}

void export_rtsp_debug_snapshot(const RtspHost&, const SnapshotSources&) {
}

void export_rtsp_debug_snapshot(const RtspHost& host) {
  export_rtsp_debug_snapshot(host, default_snapshot_sources(host));
}

}  // namespace velmora::rtsp
