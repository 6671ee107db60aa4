// Fatal internal errors: one fatal() path that records "panic_latest.json" and the "panic"
// state before the process ends. std::terminate (an exception that escaped, a noexcept
// violation) leads there too once the hook is installed.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "diagnostics/context.h"
#include "records/json/value.h"

namespace velmora::diagnostics {

struct SourcePosition {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  std::optional<std::string> message;  // none: the payload was not a text
  std::optional<SourcePosition> location;
};

// Installs the process-wide hook with the two target paths and the terminate handler; the
// hook before it is dropped. A log folder that cannot be resolved installs nothing. Main
// thread, once, before tasks are spawned.
void install_panic_hook(const Context& ctx);

// The hook body, on the failing thread; writes the report and the state, logs one error line
// and returns. Without an installed hook it prints the failure to standard error.
void record_panic(const PanicInfo& info);

// Records the failure through the hook, then aborts. Any thread.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// {backtrace, captured_at, location, message, session_id, thread}.
json::Value build_panic_report(const PanicInfo& info,
                               const std::string& thread,
                               const std::string& backtrace,
                               const std::string& captured_at,
                               const std::string& session_id);

// "file:line:column", or "unknown".
std::string format_location(const std::optional<SourcePosition>& location);

// The calling thread's name; "main" for the main thread, "unnamed" for a thread that kept the
// name it inherited from the process.
std::string current_thread_name();

// The calling thread's stack, one numbered frame per line with symbol and, where known, file
// and line. The first call, on whichever thread fails first, reads the debug information;
// later calls reuse it. Not for signal handlers: it allocates.
std::string capture_backtrace_text();

}  // namespace velmora::diagnostics
