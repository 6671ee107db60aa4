// The diagnostics summary: who the build is, how it is set up for debugging, where its folders
// and child programs are, how the previous run ended and the most recent failure.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/context.h"
#include "records/json/value.h"
#include "records/records/gst_cache.h"

namespace velmora::diagnostics {

// Fails only when the log folder cannot be resolved or created. Reads four state files, the
// settings file and up to twelve path metadata each call. Any thread.
std::expected<records::DebugSessionSummary, std::string> get_debug_diagnostics(const Context& ctx);

// The four texts picked out of a runtime-state value; each none unless it is a text there.
records::RuntimeStateSummary runtime_state_from_json(const json::Value& value);

records::DebugPathEntry check_path_entry(const std::string& label,
                                         const std::filesystem::path& path);

// The first of panic, abnormal exit and crash dump whose file parsed (each may be none).
std::optional<records::RecentFailureSummary>
recent_failure_from(const std::optional<json::Value>& panic,
                    const std::optional<json::Value>& abnormal_exit,
                    const std::optional<json::Value>& crash_note);

}  // namespace velmora::diagnostics
