// Validation, application, self-check and background generation of the registry cache.
// Nothing here fails its caller: every problem falls back to GStreamer's own plug-in scan.
#include "gst_runtime/registry_cache.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "gst_runtime/env.h"
#include "gst_runtime/log.h"
#include "gst_runtime/runtime_env.h"
#include "gst_runtime/runtime_threads.h"
#include "records/app_paths.h"
#include "records/records/gst_cache.h"

namespace velmora::gst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRegistryFile = "registry-x86_64.bin";
constexpr const char* kRegistryTmpFile = "registry-x86_64.bin.tmp";
constexpr const char* kMetaFile = "registry-meta.json";
constexpr const char* kScanLogFile = "last-scan.log";

std::atomic<bool> g_cache_applied{false};
std::atomic<bool> g_generation_running{false};

std::optional<std::string> report_text(const json::Value& report, const char* key) {
  if (!report.is_object()) {
    return std::nullopt;
  }
  auto it = report.find(key);
  if (it == report.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string trim(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) {
    return {};
  }
  auto e = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(b, e - b + 1));
}

base::ThreadGroup& owner_of(const RebuildOptions& options) {
  return options.threads != nullptr ? *options.threads : runtime_threads();
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

const std::vector<std::string>& key_elements() {
  static const std::vector<std::string> names = {
      "appsrc",     "appsink",   "queue",      "videoconvert", "videoscale",
      "capsfilter", "h264parse", "avdec_h264", "x264enc",      "gdiscreencapsrc"};
  return names;
}

std::optional<fs::path> registry_cache_dir() {
  auto base = paths::app_data_dir();
  if (!base) {
    return std::nullopt;
  }
  return *base / "gst";
}

bool registry_cache_disabled() {
  auto value = env_text("VELMORA_GST_REGISTRY");
  if (!value) {
    return false;
  }
  std::string v = trim(*value);
  std::transform(v.begin(), v.end(), v.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "0" || v == "off" || v == "false" || v == "disable";
}

// Linux folders compare byte for byte once the spelling differences are gone: white space
// around, doubled or trailing slashes.
std::string normalize_plugin_dir(std::string_view text) {
  std::string t = trim(text);
  std::string out;
  for (char c : t) {
    if (c == '/' && !out.empty() && out.back() == '/') {
      continue;
    }
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  return out;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string current_app_version() {
  return std::string(paths::kAppVersion);
}

std::string current_gst_version() {
  return base::take_string(gst_version_string());
}

std::uint64_t unix_now_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::expected<fs::path, std::string> validate_registry_cache(const std::string& plugin_dir,
                                                             std::uint32_t dll_count) {
  auto dir = registry_cache_dir();
  if (!dir) {
    return std::unexpected(std::string("no_localappdata"));
  }
  auto text = paths::read_file(*dir / kMetaFile);
  if (!text) {
    return std::unexpected(std::string("meta_missing"));
  }
  auto meta = records::read_cache_meta(*text);
  if (!meta) {
    return std::unexpected(std::string("meta_corrupt"));
  }
  if (!meta->validated) {
    return std::unexpected(std::string("meta_not_validated"));
  }
  if (normalize_plugin_dir(meta->plugin_dir) != normalize_plugin_dir(plugin_dir)) {
    return std::unexpected("plugin_dir_changed(" + meta->plugin_dir + " -> " + plugin_dir + ")");
  }
  if (meta->dll_count != dll_count) {
    return std::unexpected("dll_count_changed(" + std::to_string(meta->dll_count) + "->" +
                           std::to_string(dll_count) + ")");
  }
  if (meta->app_version != current_app_version()) {
    return std::unexpected("app_version_changed(" + meta->app_version + "->" +
                           current_app_version() + ")");
  }
  if (meta->gst_version != current_gst_version()) {
    return std::unexpected(std::string("gst_version_changed"));
  }
  fs::path registry = *dir / kRegistryFile;
  if (!is_regular(registry) || file_size_or_zero(registry) < kMinRegistryBytes) {
    return std::unexpected("registry_missing_or_too_small(" +
                           std::to_string(file_size_or_zero(registry)) + " bytes)");
  }
  return registry;
}

void apply_registry_cache(const json::Value& runtime_report) {
  auto log = runtime_log();
  if (env_text("VELMORA_GST_SCAN_ONLY") == "1") {
    return;
  }
  if (env_text("GST_REGISTRY_1_0")) {
    log->info("[GstRegistry] 已由外部指定 GST_REGISTRY_1_0，跳过缓存");
    return;
  }
  if (registry_cache_disabled()) {
    log->info("[GstRegistry] 缓存已被 VELMORA_GST_REGISTRY 禁用，本次走运行时扫描");
    return;
  }
  auto plugin_dir = report_text(runtime_report, "plugin_dir");
  if (!plugin_dir) {
    log->info("[GstRegistry] 配置里没有 plugin_dir（mode={}），跳过缓存",
              report_text(runtime_report, "mode").value_or("unknown"));
    return;
  }
  std::uint32_t count = count_plugin_libraries(*plugin_dir);
  auto valid = validate_registry_cache(*plugin_dir, count);
  if (!valid) {
    log->info("[GstRegistry] 无可用缓存（{}），本次走运行时扫描", valid.error());
    return;
  }
  if (!set_env("GST_REGISTRY_1_0", valid->string())) {
    return;
  }
  g_cache_applied.store(true);
  log->info("[GstRegistry] 命中缓存，本次跳过插件扫描: {} ({} bytes, dll_count={})",
            valid->string(), file_size_or_zero(*valid), count);
}

void verify_registry_cache_elements() {
  if (!g_cache_applied.load()) {
    return;
  }
  std::vector<std::string> missing;
  for (const auto& name : key_elements()) {
    if (base::GstPtr<GstElementFactory>(gst_element_factory_find(name.c_str())) == nullptr) {
      missing.push_back(name);
    }
  }
  auto log = runtime_log();
  if (missing.empty()) {
    log->info("[GstRegistry] 缓存自检通过（{} 个关键 element 齐全）", kKeyElementCount);
    return;
  }
  std::string joined;
  for (const auto& m : missing) {
    joined += (joined.empty() ? "" : ",") + m;
  }
  log->warn("[GstRegistry] 缓存自检失败，缺少 [{}]；已删除缓存，下次启动回退到运行时扫描", joined);
  if (auto dir = registry_cache_dir()) {
    std::error_code ec;
    fs::remove(*dir / kMetaFile, ec);
    fs::remove(*dir / kRegistryFile, ec);
  }
  g_cache_applied.store(false);
}

void write_last_scan_log(const fs::path& cache_dir, const std::vector<std::string>& lines) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += (i ? "\n" : "") + lines[i];
  }
  std::ofstream out(cache_dir / kScanLogFile, std::ios::binary | std::ios::trunc);
  out << text;
}

std::expected<std::string, std::string> rebuild_registry_cache(const std::string& plugin_dir,
                                                               std::uint32_t dll_count,
                                                               const RebuildOptions& options) {
  auto dir = registry_cache_dir();
  if (!dir) {
    return std::unexpected(std::string("no_localappdata"));
  }
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) {
    return std::unexpected("create_cache_dir_failed: " + ec.message());
  }
  fs::path tmp = *dir / kRegistryTmpFile;
  fs::path registry = *dir / kRegistryFile;
  fs::path meta_path = *dir / kMetaFile;
  fs::remove(tmp, ec);

  fs::path exe = options.executable;
  if (exe.empty()) {
    auto current = base::current_exe();
    if (!current) {
      return std::unexpected("current_exe_failed: " + current.error());
    }
    exe = *current;
  }
  base::ProcessSpec child_spec;
  child_spec.argv = {exe.string(), "--gst-scan-only"};
  child_spec.env = {{"VELMORA_GST_SCAN_ONLY", "1"},
                    {"VELMORA_GST_SCAN_ONLY_REGISTRY", tmp.string()},
                    {"VELMORA_GST_SCAN_ONLY_PLUGIN_DIR", plugin_dir}};
  child_spec.stdout_mode = base::Stdio::null;
  child_spec.stderr_mode = base::Stdio::null;
  child_spec.stdin_mode = base::Stdio::inherit;
  auto timeout_secs = std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count();
  runtime_log()->info("[GstRegistry] 启动后台扫描子进程: {} --gst-scan-only (timeout={}s)",
                      exe.string(), timeout_secs);

  auto child = base::Process::spawn(child_spec);
  if (!child) {
    return std::unexpected("spawn_failed: " + child.error());
  }
  // Waited in slices, so a process that is ending stops the scan without waiting it out.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::optional<base::ExitStatus> status;
  while (!status) {
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + options.poll_interval);
    if (child->wait_until(slice)) {
      auto done = child->try_wait();
      if (!done) {
        return std::unexpected("wait_failed: " + done.error());
      }
      status = *done;
      if (status) {
        break;
      }
    }
    if (owner_of(options).is_stopping()) {
      child->stop(base::kStopGrace);
      return std::unexpected(std::string("stopped_at_exit"));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->stop(base::kStopGrace);
      return std::unexpected("scan_process_timeout(" + std::to_string(timeout_secs) + "s)");
    }
  }
  if (status->code != 0) {
    std::string code = status->code ? "Some(" + std::to_string(*status->code) + ")" : "None";
    return std::unexpected("scan_process_exit(" + code + ")，详见 " +
                           (*dir / kScanLogFile).string());
  }
  std::uint64_t size = file_size_or_zero(tmp);
  if (size < kMinRegistryBytes) {
    return std::unexpected("scan_process_produced_invalid_registry(" + std::to_string(size) +
                           " bytes)");
  }
  fs::remove(registry, ec);
  fs::rename(tmp, registry, ec);
  if (ec) {
    return std::unexpected("promote_registry_failed: " + ec.message());
  }
  records::CacheMeta meta;
  meta.plugin_dir = plugin_dir;
  meta.dll_count = dll_count;
  meta.app_version = current_app_version();
  meta.gst_version = current_gst_version();
  meta.elements_ok = kKeyElementCount;
  meta.validated = true;
  meta.built_at_unix = unix_now_secs();
  std::string text = records::serialize_cache_meta(meta);
  if (auto written = paths::write_file_atomic(meta_path, text); !written) {
    return std::unexpected("meta_write_failed: " + written.error());
  }
  return "registry=" + registry.string() + " (" + std::to_string(size) +
         " bytes) meta=" + meta_path.string();
}

void run_registry_cache_generation(const std::string& plugin_dir,
                                   std::uint32_t dll_count,
                                   const RebuildOptions& options) {
  auto started = std::chrono::steady_clock::now();
  auto result = rebuild_registry_cache(plugin_dir, dll_count, options);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  if (result) {
    runtime_log()->info("[GstRegistry] 后台生成完成，耗时 {}ms：{}", ms, *result);
    return;
  }
  g_generation_running.store(false);
  if (owner_of(options).is_stopping()) {
    return;  // the process is ending; the next start finds no cache and tries again
  }
  runtime_log()->warn("[GstRegistry] 后台生成失败（{}ms）：{}；下次启动仍走运行时扫描", ms,
                      result.error());
}

void spawn_registry_cache_thread(const json::Value& runtime_report, RebuildOptions options) {
  if (env_text("VELMORA_GST_SCAN_ONLY") == "1" || registry_cache_disabled()) {
    return;
  }
  auto plugin_dir = report_text(runtime_report, "plugin_dir");
  if (!plugin_dir) {
    return;
  }
  std::uint32_t count = count_plugin_libraries(*plugin_dir);
  if (validate_registry_cache(*plugin_dir, count)) {
    runtime_log()->info("[GstRegistry] 缓存已是最新，无需重建");
    return;
  }
  if (g_generation_running.exchange(true)) {
    runtime_log()->info("[GstRegistry] 生成任务已在运行，跳过");
    return;
  }
  auto started = owner_of(options).start("gst-registry-gen", [dir = *plugin_dir, count, options] {
    run_registry_cache_generation(dir, count, options);
  });
  if (!started) {
    g_generation_running.store(false);
    runtime_log()->warn("[GstRegistry] 生成线程创建失败: {}", started.error());
  }
}

bool registry_cache_applied() {
  return g_cache_applied.load();
}

bool registry_generation_running() {
  return g_generation_running.load();
}

void reset_registry_flags_for_testing() {
  g_cache_applied.store(false);
  g_generation_running.store(false);
}

}  // namespace velmora::gst
