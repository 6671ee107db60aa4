// Runtime debug settings and build identity.
#include "diagnostics/debug_settings.h"

#include <charconv>
#include <cstdlib>

#include "base/utf8.h"
#include "diagnostics/detail/files.h"
#include "diagnostics/runtime_state.h"
#include "diagnostics/startup_records.h"
#include "diagnostics/time_format.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::diagnostics {

namespace {

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

PathResult config_path(const Context& ctx) {
  auto state = runtime_state_path(ctx);
  if (!state) {
    return state;
  }
  return state->parent_path() / records::kRuntimeDebugConfigFileName;
}

}  // namespace

std::optional<std::string> read_env_trimmed(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !base::is_valid_utf8(raw)) {
    return std::nullopt;
  }
  std::string_view trimmed = base::trim_unicode_space(raw);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::string build_channel() {
  return read_env_trimmed("BUILD_CHANNEL").value_or("official");
}

records::RuntimeDebugConfig load_runtime_debug_config(const Context& ctx) {
  auto path = config_path(ctx);
  if (!path) {
    return {};
  }
  auto text = detail::read_text(*path);
  if (!text) {
    return {};
  }
  auto config = records::read_runtime_debug_config(*text);
  if (!config) {
    return {};
  }
  return *config;
}

std::expected<records::RuntimeDebugConfig, std::string>
set_runtime_debug_enabled(const Context& ctx, bool enabled, bool sender_verbose_logs) {
  auto path = config_path(ctx);
  if (!path) {
    return std::unexpected(path.error());
  }
  records::RuntimeDebugConfig config;
  config.enabled = enabled;
  config.native_webrtc_sender_verbose_logs = sender_verbose_logs;
  config.updated_at = format_local_rfc3339(ctx.now());
  std::string text = json::to_pretty(config);
  if (auto written = paths::write_file_atomic(*path, text, paths::FileAccess::owner_only);
      !written) {
    return std::unexpected("Failed to write runtime debug config: " + written.error());
  }
  (void)write_debug_session_summary(ctx);
  auto log = logging::get("velmoracast_desktop");
  if (log->should_log(spdlog::level::info)) {
    log->info("[Debug Runtime][session:{}] runtime_debug_enabled={} sender_verbose_logs={} "
              "updated_at={}",
              ctx.session_id, enabled, sender_verbose_logs, *config.updated_at);
  }
  return config;
}

std::string resolve_debug_mode(const Context& ctx) {
  std::string mode = read_env_trimmed("QZ_DEBUG_MODE").value_or("release");
  if (mode == "debug-release" || mode == "debug-local") {
    return mode;
  }
  if (load_runtime_debug_config(ctx).enabled) {
    return "runtime-debug";
  }
  return mode;
}

std::string reported_log_level(const Context& ctx) {
  std::string mode = resolve_debug_mode(ctx);
  if (mode == "debug-release" || mode == "runtime-debug" || mode == "debug-local") {
    return "debug";
  }
  const char* verbose = std::getenv("QZ_VERBOSE_LOGGING");
  return verbose != nullptr && std::string_view(verbose) == "1" ? "debug" : "info";
}

std::string app_dynamic_code(std::string_view version, std::chrono::system_clock::time_point now) {
  if (auto value = read_env_trimmed("APP_DYNAMIC_CODE")) {
    return *value;
  }
  std::string kept;
  for (char c : version) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      kept.push_back(c);
    }
  }
  if (!kept.empty()) {
    return kept;
  }
  return format_local_date(now);
}

std::int64_t app_version_code(std::string_view version) {
  if (auto value = read_env_trimmed("APP_VERSION_CODE")) {
    if (auto parsed = parse_i64(*value); parsed && *parsed >= 0) {
      return *parsed;
    }
  }
  std::string digits;
  for (char c : version.substr(0, version.find('-'))) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    }
  }
  return parse_i64(digits).value_or(0);
}

}  // namespace velmora::diagnostics
