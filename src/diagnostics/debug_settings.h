// The runtime debug switch ("debug_runtime_config.json" in the log folder) and the environment
// values that steer diagnosis and name the build. Variables and the file are read at each
// call; nothing is cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/context.h"
#include "records/records/gst_cache.h"

namespace velmora::diagnostics {

// The variable as UTF-8 text with every Unicode white space trimmed at both ends; none when
// unset, not UTF-8 or blank. Any thread.
std::optional<std::string> read_env_trimmed(const char* name);

// BUILD_CHANNEL, else "official".
std::string build_channel();

// The file's record; the default for a missing folder or file, unreadable or invalid text.
records::RuntimeDebugConfig load_runtime_debug_config(const Context& ctx);

// Writes the record with `updated_at` now, rewrites the debug session record and logs the
// change. Errors: the log-folder texts, "Failed to serialize runtime debug config: <e>",
// "Failed to write runtime debug config: <e>".
std::expected<records::RuntimeDebugConfig, std::string>
set_runtime_debug_enabled(const Context& ctx, bool enabled, bool sender_verbose_logs);

// QZ_DEBUG_MODE's "debug-release" or "debug-local" as given; else "runtime-debug" while the
// switch is on; else the variable's text, "release" when none.
std::string resolve_debug_mode(const Context& ctx);

// "debug" for the three debug modes or QZ_VERBOSE_LOGGING exactly "1"; else "info".
std::string reported_log_level(const Context& ctx);

// APP_DYNAMIC_CODE, else the version's ASCII letters and digits, else the local date at `now`.
std::string app_dynamic_code(std::string_view version, std::chrono::system_clock::time_point now);

// APP_VERSION_CODE when it is a non-negative 64-bit decimal, else the digits of the version
// before its first hyphen, else 0.
std::int64_t app_version_code(std::string_view version);

}  // namespace velmora::diagnostics
