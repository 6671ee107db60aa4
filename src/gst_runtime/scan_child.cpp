// The child prints nothing: its report goes to "last-scan.log" in the cache folder.
#include "gst_runtime/scan_child.h"

#include <chrono>

#include <gst/gst.h>
#include <unistd.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "gst_runtime/env.h"
#include "gst_runtime/registry_cache.h"
#include "gst_runtime/runtime_env.h"
#include "platform/gst_elements/gst_elements.h"

namespace velmora::gst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScanOnlyFlag = "--gst-scan-only";

std::string trim(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) {
    return {};
  }
  auto e = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(b, e - b + 1));
}

int scan(std::vector<std::string>& lines) {
  lines.push_back("pid=" + std::to_string(::getpid()));
  lines.push_back("app_version=" + current_app_version());
  lines.push_back("gst_version=" + current_gst_version());

  fs::path target;
  if (auto reg = env_text("VELMORA_GST_SCAN_ONLY_REGISTRY")) {
    target = *reg;
  } else if (auto dir = registry_cache_dir()) {
    target = *dir / "registry-x86_64.bin";
  } else {
    lines.push_back("result=no_registry_path");
    return 2;
  }
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
  }
  lines.push_back("registry=" + target.string());
  set_env("GST_REGISTRY_1_0", target.string());

  auto exe = base::current_exe();
  if (!exe) {
    lines.push_back("result=current_exe_failed(" + exe.error() + ")");
    return 2;
  }
  if (!exe->has_parent_path()) {
    lines.push_back("result=no_install_dir");
    return 2;
  }
  json::Value report = prepare_gstreamer_env(exe->parent_path());
  auto plugin_dir =
      report.is_object() && report.contains("plugin_dir") && report["plugin_dir"].is_string()
          ? report["plugin_dir"].get<std::string>()
          : std::string("-");
  lines.push_back("plugin_dir=" + plugin_dir);

  if (auto over = env_text("VELMORA_GST_SCAN_ONLY_PLUGIN_DIR"); over && !trim(*over).empty()) {
    set_env("GST_PLUGIN_PATH", *over);
    set_env("GST_PLUGIN_PATH_1_0", *over);
    set_env("GST_PLUGIN_SYSTEM_PATH", *over);
    set_env("GST_PLUGIN_SYSTEM_PATH_1_0", *over);
    lines.push_back("plugin_path_override=" + *over);
  }

  auto started = std::chrono::steady_clock::now();
  base::GErrorPtr error;
  if (!gst_init_check(nullptr, nullptr, base::out_ptr(error))) {
    lines.push_back("result=gst_init_failed(" + base::error_text(error, "unknown error") + ")");
    return 2;
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  lines.push_back("gst_init=ok(" + std::to_string(ms) + "ms)");
  gst_elements::register_stand_in_elements();

  std::string missing;
  std::uint32_t found = 0;
  for (const auto& name : key_elements()) {
    if (base::GstPtr<GstElementFactory>(gst_element_factory_find(name.c_str())) != nullptr) {
      ++found;
    } else {
      missing += (missing.empty() ? "" : ",") + name;
    }
  }
  lines.push_back("elements_ok=" + std::to_string(found) + "/" + std::to_string(kKeyElementCount));
  if (!missing.empty()) {
    lines.push_back("missing_elements=" + missing);
    lines.push_back("result=elements_missing");
    return 2;
  }
  std::uint64_t size = file_size_or_zero(target);
  lines.push_back("registry_size=" + std::to_string(size));
  if (size >= kMinRegistryBytes) {
    lines.push_back("result=ok");
    return 0;
  }
  lines.push_back("result=registry_too_small");
  return 2;
}

}  // namespace

bool is_scan_only_invocation(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == kScanOnlyFlag) {
      return true;
    }
  }
  return false;
}

json::Value prepare_gstreamer_env(const fs::path& folder) {
  json::Value report = setup_gstreamer_env(folder);
  apply_registry_cache(report);
  return report;
}

std::optional<int> run_gst_scan_only_mode(const std::vector<std::string>& args) {
  bool requested = false;
  for (const auto& a : args) {
    requested = requested || a == kScanOnlyFlag;
  }
  if (!requested) {
    return std::nullopt;
  }
  auto cache_dir = registry_cache_dir();
  if (cache_dir) {
    std::error_code ec;
    fs::create_directories(*cache_dir, ec);
  }
  std::vector<std::string> lines;
  int code = scan(lines);
  if (cache_dir) {
    write_last_scan_log(*cache_dir, lines);
  }
  return code;
}

int run_gst_scan_only_child(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) {
      args.emplace_back(argv[i]);
    }
  }
  return run_gst_scan_only_mode(args).value_or(2);
}

}  // namespace velmora::gst
