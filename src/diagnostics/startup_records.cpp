// Debug start-up records.
#include "diagnostics/startup_records.h"

#include "diagnostics/debug_diagnostics.h"
#include "diagnostics/runtime_state.h"
#include "logging/logging.h"
#include "records/app_paths.h"

namespace velmora::diagnostics {

std::expected<std::filesystem::path, std::string> write_debug_session_summary(const Context& ctx) {
  auto state_path = runtime_state_path(ctx);
  if (!state_path) {
    return std::unexpected(state_path.error());
  }
  auto target = state_path->parent_path() / records::kDebugSessionSummaryFileName;
  auto summary = get_debug_diagnostics(ctx);
  if (!summary) {
    return std::unexpected(summary.error());
  }
  if (auto written = paths::write_file_atomic(target, json::to_pretty(*summary),
                                              paths::FileAccess::owner_only);
      !written) {
    return std::unexpected("Failed to write debug session summary: " + written.error());
  }
  return target;
}

std::string format_startup_summary_line(const records::DebugSessionSummary& s) {
  std::string paths_text;
  for (const auto& entry : s.path_entries) {
    if (!paths_text.empty()) {
      paths_text += ", ";
    }
    paths_text += entry.label + "=" + (entry.exists ? "ok" : "missing");
  }
  auto flag = [](bool b) {
    return b ? "true" : "false";
  };
  return "[Debug Startup][session:" + s.session_id + "] app=" + s.app_name +
         " version=" + s.version + " identifier=" + s.identifier + " channel=" + s.channel +
         " mode=" + s.debug_mode + " profile=" + s.build_profile + " log_level=" + s.log_level +
         " log_dir=" + s.log_dir + " resource_dir=" + s.resource_dir.value_or("unavailable") +
         " executable=" + s.executable_path.value_or("unavailable") +
         " abnormal_exit=" + flag(s.has_abnormal_exit) + " has_dump=" + flag(s.has_dump) +
         " paths=[" + paths_text + "]";
}

void log_debug_startup_summary(const Context& ctx) {
  auto log = logging::get("velmoracast_desktop");
  auto summary = get_debug_diagnostics(ctx);
  if (!summary) {
    log->warn("[Debug Startup][session:{}] Failed to collect diagnostics: {}", ctx.session_id,
              summary.error());
    return;
  }
  log->info("{}", format_startup_summary_line(*summary));
}

}  // namespace velmora::diagnostics
