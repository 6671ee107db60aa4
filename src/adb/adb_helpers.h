// Starting the adb program that ships with the application, with its "binaries" folder first on
// the search path, and the small text helpers that shorten adb output and long texts for
// messages and log lines.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "diagnostics/context.h"

namespace velmora::adb {

inline constexpr const char* kMissingAdbText =
    "ADB sidecar binary is missing for the current platform";

// Where the program comes from; tests replace each piece.
struct AdbEnvironment {
  // The shipped adb program (absolute), or why there is none.
  std::function<std::expected<std::filesystem::path, std::string>()> find_sidecar;
  std::function<diagnostics::PathResult()> resource_dir;
  // The application's own PATH; none when unset or not valid UTF-8.
  std::function<std::optional<std::string>()> read_path_env;
};

// A resource folder used in place of the program's own (the test harness's --resource-dir); its
// "binaries/adb" is then looked for first.
void set_resource_dir_override(std::optional<std::filesystem::path> dir);

// Looks for "adb" beside the program, then in the resource folder's "binaries", then in
// Debian's adb package (the shipped adb on Linux).
AdbEnvironment default_adb_environment(const diagnostics::Context& ctx);

// A command for adb without arguments (its output discarded); the caller appends them and runs
// it with base::run. Only the child's PATH changes: "<binaries>:<old PATH>", or the binaries
// folder alone when the old value is empty (an empty element would mean the working folder).
// Fails only with kMissingAdbText.
std::expected<base::ProcessSpec, std::string> build_adb_command(const AdbEnvironment& env);

// "<first>:<rest>", or `first` alone when `rest` is empty; empty elements of `rest` dropped.
std::string prepend_search_path(std::string_view first, std::string_view rest);

// Info line "[ADB Sidecar][session:<id>] <message>".
void log_adb_sidecar(std::string_view message);

// The same line at warning level.
void log_adb_sidecar_warning(std::string_view message);

// Line breaks as spaces, trimmed, "empty" for nothing, at most 220 bytes then "...".
std::string summarize_adb_output(std::string_view bytes);

// Trimmed, at most 300 bytes then "...".
std::string truncate_for_log(std::string_view text);

// At most `max_bytes` of `text`, cut before a character that would be split.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace velmora::adb
