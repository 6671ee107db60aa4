// The session record as a pretty JSON file: on demand (the log export) and at chosen moments
// of a session (a latest file and a time-stamped copy in the log folder).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora::native_webrtc {

struct NativeWebRTCState;

inline constexpr const char* kLatestDebugSnapshotFile = "native_webrtc_debug_snapshot_latest.json";

// Copies the record under its lock and writes it (declared key order, two-space indentation,
// no final line feed), creating or truncating `path`. Fails with the poisoned-lock text or
// "Failed to write Native WebRTC debug snapshot <path>: <system error>".
std::expected<void, std::string> build_debug_snapshot(NativeWebRTCState& state,
                                                      const std::filesystem::path& path);

inline constexpr std::size_t kKeptDebugSnapshotCopies = 200;

// Writes the latest file, then "native_webrtc_debug_snapshot_<reason>_<local %Y%m%d_%H%M%S>.json",
// each from a build of its own, then keeps the newest kKeptDebugSnapshotCopies copies. Never
// fails: every outcome is a log line.
void auto_export_debug_snapshot(NativeWebRTCState& state, const std::string& reason);

// Deletes all but the `keep` newest time-stamped copies in `dir`, newest by the stamp in the
// name (ties by name); the latest file and the log export's file are no copies.
void prune_debug_snapshot_copies(const std::filesystem::path& dir, std::size_t keep);

}  // namespace velmora::native_webrtc
