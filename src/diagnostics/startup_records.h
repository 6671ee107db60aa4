// The two records every start leaves of how the run is set up: "debug_session_latest.json"
// in the log folder and one summary line in the application log.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "diagnostics/context.h"
#include "records/records/gst_cache.h"

namespace velmora::diagnostics {

// Gathers the summary afresh and writes it pretty; answers the file's path. Never logs.
std::expected<std::filesystem::path, std::string> write_debug_session_summary(const Context& ctx);

// The "[Debug Startup]" line, or the warn line when the summary cannot be gathered.
void log_debug_startup_summary(const Context& ctx);

// The summary line's text for `summary`.
std::string format_startup_summary_line(const records::DebugSessionSummary& summary);

}  // namespace velmora::diagnostics
