// The GStreamer registry cache's companion record, the runtime debug switch, the diagnostics
// summary and the direct-start time budget, with the JSON forms their files and commands use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

inline constexpr std::string_view kCacheMetaFileName = "registry-meta.json";
inline constexpr std::string_view kRegistryFileName = "registry-x86_64.bin";
inline constexpr std::string_view kRuntimeDebugConfigFileName = "debug_runtime_config.json";
inline constexpr std::string_view kDebugSessionSummaryFileName = "debug_session_latest.json";

// Kept beside the registry file; a cache is only trusted when this reads and matches.
struct CacheMeta {
  std::string plugin_dir;
  std::uint32_t dll_count = 0;
  std::string app_version;
  std::string gst_version;
  json::Usize elements_ok;
  bool validated = false;
  // Whole seconds since 1970; 0 when the clock read earlier.
  std::uint64_t built_at_unix = 0;
};

// A default-constructed value is what a missing or unreadable file stands for.
struct RuntimeDebugConfig {
  bool enabled = false;
  bool native_webrtc_sender_verbose_logs = false;
  std::optional<std::string> updated_at;
};

struct RuntimeStateSummary {
  std::optional<std::string> session_id;
  std::optional<std::string> status;
  std::optional<std::string> updated_at;
  std::optional<std::string> note;
};

struct DebugPathEntry {
  std::string label;
  std::string path;
  bool exists = false;
};

struct RecentFailureSummary {
  std::string source;
  std::string title;
  std::string detail;
  std::optional<std::string> captured_at;
};

// Written only: the answer of get_debug_diagnostics and "debug_session_latest.json".
struct DebugSessionSummary {
  std::string app_name;
  std::string version;
  std::string identifier;
  std::string session_id;
  std::string channel;
  std::string debug_mode;
  bool runtime_debug_enabled = false;
  bool runtime_debug_sender_verbose_logs = false;
  std::string build_profile;
  std::string log_level;
  std::string log_dir;
  std::optional<std::string> resource_dir;
  std::optional<std::string> executable_path;
  std::optional<RuntimeStateSummary> runtime_state;
  bool has_abnormal_exit = false;
  bool has_dump = false;
  std::optional<std::string> dump_file;
  std::optional<RecentFailureSummary> recent_failure;
  std::optional<std::string> gstreamer_root;
  std::optional<std::string> pkg_config;
  std::vector<DebugPathEntry> path_entries;
};

inline constexpr std::uint64_t kDirectStartBudgetMs = 26000;
inline constexpr std::uint64_t kDirectStartGuardMarginMs = 3000;

// The time a direct-streaming start may take; the web user interface waits their sum.
struct DirectStartTimeoutPolicy {
  std::uint64_t budget_ms = kDirectStartBudgetMs;
  std::uint64_t guard_margin_ms = kDirectStartGuardMarginMs;
};

// Reads the whole text of "registry-meta.json"; failures carry their position.
json::Result<CacheMeta> read_cache_meta(std::string_view text);

// Pretty text for "registry-meta.json".
std::string serialize_cache_meta(const CacheMeta& meta);

// Reads the whole text of "debug_runtime_config.json"; failures carry their position.
json::Result<RuntimeDebugConfig> read_runtime_debug_config(std::string_view text);

// The fixed answer of get_direct_start_timeout_policy.
DirectStartTimeoutPolicy direct_start_timeout_policy();

}  // namespace velmora::records

VELMORA_RECORDS_JSON(CacheMeta,
                     field("plugin_dir", &R::plugin_dir),
                     field("dll_count", &R::dll_count),
                     field("app_version", &R::app_version),
                     field("gst_version", &R::gst_version),
                     field("elements_ok", &R::elements_ok),
                     field("validated", &R::validated),
                     field("built_at_unix", &R::built_at_unix));

VELMORA_RECORDS_JSON(RuntimeDebugConfig,
                     field("enabled", &R::enabled),
                     field("native_webrtc_sender_verbose_logs",
                           &R::native_webrtc_sender_verbose_logs)
                         .or_default(false),
                     field("updated_at", &R::updated_at));

VELMORA_RECORDS_JSON(RuntimeStateSummary,
                     field("session_id", &R::session_id),
                     field("status", &R::status),
                     field("updated_at", &R::updated_at),
                     field("note", &R::note));

VELMORA_RECORDS_JSON(DebugPathEntry,
                     field("label", &R::label),
                     field("path", &R::path),
                     field("exists", &R::exists));

VELMORA_RECORDS_JSON(RecentFailureSummary,
                     field("source", &R::source),
                     field("title", &R::title),
                     field("detail", &R::detail),
                     field("captured_at", &R::captured_at));

VELMORA_RECORDS_JSON(DebugSessionSummary,
                     field("app_name", &R::app_name),
                     field("version", &R::version),
                     field("identifier", &R::identifier),
                     field("session_id", &R::session_id),
                     field("channel", &R::channel),
                     field("debug_mode", &R::debug_mode),
                     field("runtime_debug_enabled", &R::runtime_debug_enabled),
                     field("runtime_debug_sender_verbose_logs",
                           &R::runtime_debug_sender_verbose_logs),
                     field("build_profile", &R::build_profile),
                     field("log_level", &R::log_level),
                     field("log_dir", &R::log_dir),
                     field("resource_dir", &R::resource_dir),
                     field("executable_path", &R::executable_path),
                     field("runtime_state", &R::runtime_state),
                     field("has_abnormal_exit", &R::has_abnormal_exit),
                     field("has_dump", &R::has_dump),
                     field("dump_file", &R::dump_file),
                     field("recent_failure", &R::recent_failure),
                     field("gstreamer_root", &R::gstreamer_root),
                     field("pkg_config", &R::pkg_config),
                     field("path_entries", &R::path_entries));

VELMORA_RECORDS_JSON(DirectStartTimeoutPolicy,
                     field("budget_ms", &R::budget_ms),
                     field("guard_margin_ms", &R::guard_margin_ms));
