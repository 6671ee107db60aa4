// Gathering of the diagnostics summary.
#include "diagnostics/debug_diagnostics.h"

#include "diagnostics/debug_settings.h"
#include "diagnostics/detail/files.h"
#include "diagnostics/runtime_state.h"

namespace velmora::diagnostics {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_at(const json::Value& object, const char* key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<fs::path> optional_path(const std::function<PathResult()>& fn) {
  if (!fn) {
    return std::nullopt;
  }
  auto path = fn();
  if (!path) {
    return std::nullopt;
  }
  return *path;
}

}  // namespace

records::RuntimeStateSummary runtime_state_from_json(const json::Value& value) {
  records::RuntimeStateSummary out;
  out.session_id = text_at(value, "session_id");
  out.status = text_at(value, "status");
  out.updated_at = text_at(value, "updated_at");
  out.note = text_at(value, "note");
  return out;
}

records::DebugPathEntry check_path_entry(const std::string& label, const fs::path& path) {
  return {label, path.string(), detail::exists_by_metadata(path)};
}

std::optional<records::RecentFailureSummary>
recent_failure_from(const std::optional<json::Value>& panic,
                    const std::optional<json::Value>& abnormal_exit,
                    const std::optional<json::Value>& crash_note) {
  if (panic) {
    return records::RecentFailureSummary{"panic", "最近一次 Core Panic",
                                         text_at(*panic, "message").value_or("未知 panic") + " @ " +
                                             text_at(*panic, "location").value_or("未知位置"),
                                         text_at(*panic, "captured_at")};
  }
  if (abnormal_exit) {
    std::string status = "unknown";
    if (abnormal_exit->is_object()) {
      if (auto it = abnormal_exit->find("previous_state"); it != abnormal_exit->end()) {
        status = text_at(*it, "status").value_or("unknown");
      }
    }
    return records::RecentFailureSummary{
        "abnormal_exit", "最近一次异常退出",
        "reason=" + text_at(*abnormal_exit, "reason").value_or("unknown_reason") +
            " previous_status=" + status,
        text_at(*abnormal_exit, "detected_at")};
  }
  if (crash_note) {
    return records::RecentFailureSummary{
        "dump", "最近一次 Dump", text_at(*crash_note, "dump_file").value_or("未知 dump 文件"),
        text_at(*crash_note, "captured_at")};
  }
  return std::nullopt;
}

std::expected<records::DebugSessionSummary, std::string> get_debug_diagnostics(const Context& ctx) {
  auto log_dir = ensure_log_dir(ctx);
  if (!log_dir) {
    return std::unexpected(log_dir.error());
  }
  auto state_path = runtime_state_path(ctx);
  if (!state_path) {
    return std::unexpected(state_path.error());
  }
  const fs::path dir = state_path->parent_path();
  const fs::path report_path = dir / kAbnormalExitFile;
  const fs::path note_path = dir / kCrashNoteFile;
  const fs::path panic_path = *log_dir / kPanicFile;

  auto resource_dir = optional_path(ctx.resource_dir);
  auto executable = optional_path(ctx.executable_path);

  auto runtime_state = detail::read_json_file(*state_path);
  auto abnormal_exit = detail::read_json_file(report_path);
  auto crash_note = detail::read_json_file(note_path);
  auto panic = detail::read_json_file(panic_path);

  auto config = load_runtime_debug_config(ctx);

  records::DebugSessionSummary s;
  s.app_name = ctx.app_name;
  s.version = ctx.version;
  s.identifier = ctx.identifier;
  s.session_id = ctx.session_id;
  s.channel = build_channel();
  s.debug_mode = resolve_debug_mode(ctx);
  s.runtime_debug_enabled = config.enabled;
  s.runtime_debug_sender_verbose_logs = config.native_webrtc_sender_verbose_logs;
  s.build_profile = "release";
  s.log_level = reported_log_level(ctx);
  s.log_dir = log_dir->string();
  if (resource_dir) {
    s.resource_dir = resource_dir->string();
  }
  if (executable) {
    s.executable_path = executable->string();
  }
  if (runtime_state) {
    s.runtime_state = runtime_state_from_json(*runtime_state);
  }
  s.has_abnormal_exit = detail::exists_by_metadata(report_path);
  s.has_dump = crash_note.has_value();
  if (crash_note) {
    s.dump_file = text_at(*crash_note, "dump_file");
  }
  s.recent_failure = recent_failure_from(panic, abnormal_exit, crash_note);
  s.gstreamer_root = read_env_trimmed("GSTREAMER_ROOT_X86_64");
  s.pkg_config = read_env_trimmed("PKG_CONFIG");

  s.path_entries.push_back(check_path_entry("日志目录", *log_dir));
  s.path_entries.push_back(check_path_entry("运行状态文件", *state_path));
  s.path_entries.push_back(check_path_entry("异常退出报告", report_path));
  s.path_entries.push_back(check_path_entry("最新 dump 记录", note_path));
  if (executable) {
    s.path_entries.push_back(check_path_entry("程序可执行文件", *executable));
  }
  if (resource_dir) {
    // The child programs lie beside the program; without its path, in the resource folder.
    const fs::path sidecars = executable ? executable->parent_path() : *resource_dir;
    s.path_entries.push_back(check_path_entry("资源目录", *resource_dir));
    s.path_entries.push_back(check_path_entry("资源 binaries 目录", *resource_dir / "binaries"));
    s.path_entries.push_back(check_path_entry("ADB Sidecar", sidecars / "adb"));
    s.path_entries.push_back(check_path_entry("MediaServer Sidecar", sidecars / "MediaServer"));
    s.path_entries.push_back(check_path_entry("FFmpeg Sidecar", sidecars / "ffmpeg"));
    s.path_entries.push_back(check_path_entry(
        "GStreamer Plugin Scanner", *resource_dir / "resources" / "gstreamer" / "linux-x86_64" /
                                        "libexec" / "gstreamer-1.0" / "gst-plugin-scanner"));
  }
  return s;
}

}  // namespace velmora::diagnostics
