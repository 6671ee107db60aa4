// The log bundle: one ZIP of the regular files directly in the log folder, packed after the
// three diagnostic files there have been refreshed. Used by the export command and by the
// feedback upload, which passes its cancel flag.
#pragma once

#include <atomic>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "diagnostics/context.h"

namespace velmora::logs {

inline constexpr const char* kCancelledUploadText = "已取消上传日志";
inline constexpr const char* kRtspSnapshotFile = "rtsp_debug_snapshot.json";
inline constexpr const char* kNativeWebrtcSnapshotFile = "native_webrtc_debug_snapshot.json";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using StepResult = std::expected<void, std::string>;

// What a bundle needs from the running application. A snapshot writer left empty belongs to
// a subsystem not linked into this build; its step is skipped without a warning.
struct BundleDeps {
  std::function<diagnostics::PathResult()> log_dir;
  std::function<StepResult()> write_debug_session_summary;
  std::function<StepResult(const std::filesystem::path&)> write_rtsp_snapshot;
  std::function<StepResult(const std::filesystem::path&)> write_native_webrtc_snapshot;
  std::function<std::time_t()> now_utc;  // taken once per bundle for every entry's time
  // Told each entry's name after its data went in; may be empty.
  std::function<void(const std::string& name)> on_entry_packed;
};

// The running application's log folder and session summary writer (diagnostics), the system
// clock; the two snapshot writers belong to their subsystems, which the assembly wires in.
BundleDeps default_bundle_deps(const diagnostics::Context& ctx);

// Writes the bundle to `destination` (created or truncated, its folder made). A cancel or a
// failure after the archive was started still leaves a valid archive of what was packed.
// Runs on the calling thread; file work is not handed elsewhere.
// `exclusive` refuses an existing destination instead of truncating it (the feedback upload's
// zip in its private folder).
enum class CreateMode { truncate, exclusive };

StepResult build_logs_zip(const BundleDeps& deps,
                          const std::string& destination,
                          const CancelFlag& cancel = nullptr,
                          CreateMode mode = CreateMode::truncate);

// The export command: the bundle at `save_path`, then the file shown selected in the file
// manager. Answers `save_path` unchanged.
std::expected<std::string, std::string>
export_logs(const BundleDeps& deps,
            const std::string& save_path,
            const std::function<void(const std::string&)>& open_folder_and_select);

}  // namespace velmora::logs
