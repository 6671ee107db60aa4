// The run's own record ("runtime_state.json"), the detection of a previous run that did not
// end in an orderly way ("last_abnormal_exit.json") and the two commands that report and clear
// that evidence. Start-up and exit functions never fail their caller.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/context.h"
#include "records/json/value.h"

namespace velmora::diagnostics {

inline constexpr const char* kRuntimeStateFile = "runtime_state.json";
inline constexpr const char* kAbnormalExitFile = "last_abnormal_exit.json";
inline constexpr const char* kUpgradeIntentFile = "installer_upgrade_intent.json";
inline constexpr const char* kPanicFile = "panic_latest.json";
inline constexpr const char* kCrashNoteFile = "crash_dump_latest.json";
inline constexpr const char* kWebrtcRunningFlag = "native_webrtc_running.flag";

// The log folder joined with "runtime_state.json", the folder created with its parents.
// Fails with "Failed to get log dir: <e>" or "Failed to create log dir <folder>: <e>".
PathResult runtime_state_path(const Context& ctx);

// The log folder, created with its parents; the same two failures.
PathResult ensure_log_dir(const Context& ctx);

// Writes the record {app_version, extra, note, pid, session_id, status, updated_at}; failures
// are dropped.
void write_runtime_state(const Context& ctx,
                         const std::string& status,
                         const std::optional<std::string>& note = std::nullopt,
                         const std::optional<json::Value>& extra = std::nullopt);

// "clean_exit" with `reason`, then deletes "native_webrtc_running.flag"; failures are ignored.
void mark_clean_exit(const Context& ctx, const std::string& reason);

// First step of start-up, before the traps are installed and "running" is written.
void detect_previous_abnormal_exit(const Context& ctx);

// The command's answer: {dump, has_abnormal_exit, has_crash_evidence, has_dump, has_panic,
// panic[, report, report_path]}.
std::expected<json::Value, std::string> get_abnormal_exit_report(const Context& ctx);

// Deletes the report, the crash-dump note and the panic report, stopping at the first failure.
std::expected<void, std::string> clear_abnormal_exit_report(const Context& ctx);

}  // namespace velmora::diagnostics
