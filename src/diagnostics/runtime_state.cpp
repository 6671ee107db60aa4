// Runtime state record and abnormal-exit detection.
#include "diagnostics/runtime_state.h"

#include <system_error>

#include "base/os_error.h"
#include "diagnostics/detail/files.h"
#include "diagnostics/time_format.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::diagnostics {

namespace fs = std::filesystem;

namespace {

logging::LoggerPtr logger() {
  return logging::get("velmoracast_desktop");
}

PathResult resolve_log_dir(const Context& ctx) {
  auto dir = ctx.log_dir();
  if (!dir) {
    return std::unexpected("Failed to get log dir: " + dir.error());
  }
  return *dir;
}

std::optional<json::Value> read_if_exists(const fs::path& path) {
  if (!detail::exists_by_metadata(path)) {
    return std::nullopt;
  }
  return detail::read_json_file(path);
}

std::string text_or(const json::Value& object, const char* key, std::string fallback) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return fallback;
}

}  // namespace

PathResult ensure_log_dir(const Context& ctx) {
  auto dir = resolve_log_dir(ctx);
  if (!dir) {
    return dir;
  }
  if (auto ec = paths::make_private_dir(*dir)) {
    return std::unexpected("Failed to create log dir " + dir->string() + ": " +
                           base::os_error_text(ec));
  }
  return dir;
}

PathResult runtime_state_path(const Context& ctx) {
  auto dir = ensure_log_dir(ctx);
  if (!dir) {
    return dir;
  }
  return *dir / kRuntimeStateFile;
}

void write_runtime_state(const Context& ctx,
                         const std::string& status,
                         const std::optional<std::string>& note,
                         const std::optional<json::Value>& extra) {
  auto path = runtime_state_path(ctx);
  if (!path) {
    return;
  }
  json::Value record = json::Value::object();
  record["app_version"] = ctx.version;
  record["extra"] = extra ? *extra : json::Value(nullptr);
  record["note"] = note ? json::Value(*note) : json::Value(nullptr);
  record["pid"] = ctx.pid;
  record["session_id"] = ctx.session_id;
  record["status"] = status;
  record["updated_at"] = format_local_rfc3339(ctx.now());
  (void)paths::write_file_atomic(*path, json::write_pretty(record), paths::FileAccess::owner_only);
}

void mark_clean_exit(const Context& ctx, const std::string& reason) {
  write_runtime_state(ctx, "clean_exit", reason);
  if (auto dir = ctx.log_dir()) {
    std::error_code ec;
    fs::remove(*dir / kWebrtcRunningFlag, ec);
  }
}

void detect_previous_abnormal_exit(const Context& ctx) {
  auto state_path = runtime_state_path(ctx);
  if (!state_path) {
    return;
  }
  const fs::path dir = state_path->parent_path();

  // The installer's intent is consumed by every start, whatever the state says.
  std::optional<json::Value> intent;
  const fs::path intent_path = dir / kUpgradeIntentFile;
  if (detail::exists_by_metadata(intent_path)) {
    intent = detail::read_json_file(intent_path);
    if (!intent) {
      intent = json::Value{{"reason", "installer_upgrade"}};
    }
    if (auto removed = detail::remove_file(intent_path); !removed) {
      logger()->warn("[Runtime] failed to remove upgrade intent marker {}: {}",
                     intent_path.string(), removed.error());
    }
  }

  const std::string& current_version = ctx.version;
  auto text = detail::read_text(*state_path);
  if (!text) {
    return;
  }
  auto previous = json::parse(*text);
  if (!previous) {
    return;
  }
  if (text_or(*previous, "status", "") != "running") {
    return;  // "clean_exit", or "panic", whose evidence is the panic report
  }
  std::string previous_version = text_or(*previous, "app_version", "");

  if (intent) {
    logger()->info(
        "[Runtime][session:{}] Previous run was terminated by the installer (intent={}), "
        "previous_version={} current_version={}. Skip abnormal exit report.",
        ctx.session_id, text_or(*intent, "reason", "installer_upgrade"),
        previous_version.empty() ? std::string("-") : previous_version, current_version);
    return;
  }
  if (!previous_version.empty() && previous_version != current_version) {
    logger()->info("[Runtime][session:{}] Previous run state belongs to another app version ({} -> "
                   "{}), treat as upgrade. Skip abnormal exit report.",
                   ctx.session_id, previous_version, current_version);
    return;
  }

  json::Value report = json::Value::object();
  report["current_session_id"] = ctx.session_id;
  report["detected_at"] = format_local_rfc3339(ctx.now());
  report["previous_state"] = std::move(*previous);
  report["reason"] = "previous_run_did_not_exit_cleanly";
  const fs::path report_path = dir / kAbnormalExitFile;
  if (!paths::write_file_atomic(report_path, json::write_pretty(report),
                                paths::FileAccess::owner_only)) {
    return;
  }
  logger()->error("[Runtime][session:{}] Detected previous abnormal exit. Report saved to {}",
                  ctx.session_id, report_path.string());
}

std::expected<json::Value, std::string> get_abnormal_exit_report(const Context& ctx) {
  auto state_path = runtime_state_path(ctx);
  if (!state_path) {
    return std::unexpected(state_path.error());
  }
  const fs::path dir = state_path->parent_path();
  const fs::path report_path = dir / kAbnormalExitFile;
  auto panic_dir = resolve_log_dir(ctx);
  if (!panic_dir) {
    return std::unexpected(panic_dir.error());
  }
  auto dump = read_if_exists(dir / kCrashNoteFile);
  auto panic = read_if_exists(*panic_dir / kPanicFile);

  json::Value out = json::Value::object();
  out["dump"] = dump ? *dump : json::Value(nullptr);
  out["has_crash_evidence"] = dump.has_value() || panic.has_value();
  out["has_dump"] = dump.has_value();
  out["has_panic"] = panic.has_value();
  out["panic"] = panic ? *panic : json::Value(nullptr);
  if (!detail::exists_by_metadata(report_path)) {
    out["has_abnormal_exit"] = false;
    return out;
  }
  auto text = detail::read_text(report_path);
  if (!text) {
    return std::unexpected("Failed to read abnormal exit report: " + text.error());
  }
  auto report = json::parse(*text);
  out["has_abnormal_exit"] = true;
  out["report"] = report ? std::move(*report) : json::Value{{"raw", *text}};
  out["report_path"] = report_path.string();
  return out;
}

std::expected<void, std::string> clear_abnormal_exit_report(const Context& ctx) {
  auto state_path = runtime_state_path(ctx);
  if (!state_path) {
    return std::unexpected(state_path.error());
  }
  const fs::path dir = state_path->parent_path();
  if (const auto p = dir / kAbnormalExitFile; detail::exists_by_metadata(p)) {
    if (auto removed = detail::remove_file(p); !removed) {
      return std::unexpected("Failed to remove abnormal exit report: " + removed.error());
    }
  }
  if (const auto p = dir / kCrashNoteFile; detail::exists_by_metadata(p)) {
    if (auto removed = detail::remove_file(p); !removed) {
      return std::unexpected("Failed to remove crash dump note: " + removed.error());
    }
  }
  auto panic_dir = resolve_log_dir(ctx);
  if (!panic_dir) {
    return std::unexpected(panic_dir.error());
  }
  if (const auto p = *panic_dir / kPanicFile; detail::exists_by_metadata(p)) {
    if (auto removed = detail::remove_file(p); !removed) {
      return std::unexpected("Failed to remove panic report: " + removed.error());
    }
  }
  return {};
}

}  // namespace velmora::diagnostics
