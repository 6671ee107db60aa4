// The verdict is stored once per process; the guard itself only tests and renames four files.
#include "native_webrtc/launch/graphics_guard.h"

#include <mutex>

#include <sys/stat.h>

#include "gst_runtime/env.h"
#include "native_webrtc/host_environment.h"
#include "native_webrtc/launch/host_facts.h"
#include "native_webrtc/log.h"

namespace velmora::native_webrtc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGuardedPlugins[] = {"libgstamfcodec.so", "libgstd3d11.so",
                                           "libgstmediafoundation.so", "libgstnvcodec.so"};

bool exists_following_links(const fs::path& p) {
  struct stat st {};

  return ::stat(p.c_str(), &st) == 0;
}

const char* flag(bool b) {
  return b ? "true" : "false";
}

}  // namespace

bool amd_guard_disabled() {
  auto value = gst::env_text("QZC_AMD_GUARD_DISABLE");
  return value && (*value == "1" || *value == "on" || *value == "true");
}

std::optional<std::string> assess_graphics_risk(const json::Value& host_facts, bool amd_disabled) {
  bool intel = detect_intel_gpu(host_facts);
  bool virtual_display = detect_virtual_display_driver(host_facts);
  bool amd = false;
  if (amd_disabled) {
    native_log()->warn("高风险图形环境探测: QZC_AMD_GUARD_DISABLE 已启用，本次忽略 AMD "
                       "熔断项（仅用于诊断验证，非默认行为）");
  } else {
    amd = detect_amd_gpu(host_facts);
  }
  if (!intel && !virtual_display && !amd) {
    return std::nullopt;
  }
  return std::string("intel_gpu=") + flag(intel) +
         " virtual_display_driver=" + flag(virtual_display) + " high_risk_amd_driver=" + flag(amd);
}

namespace {

struct StoredVerdict {
  std::mutex mutex;
  bool computed = false;
  std::optional<std::string> verdict;
};

StoredVerdict& stored_verdict() {
  static StoredVerdict* s = new StoredVerdict();  // read until exit
  return *s;
}

}  // namespace

std::optional<std::string> high_risk_graphics_reason() {
  // Held while computing, so concurrent first callers wait for the one computation.
  auto& s = stored_verdict();
  std::lock_guard lock(s.mutex);
  if (!s.computed) {
    s.verdict = assess_graphics_risk(collect_host_environment(), amd_guard_disabled());
    s.computed = true;
  }
  return s.verdict;
}

void forget_graphics_verdict_for_testing() {
  auto& s = stored_verdict();
  std::lock_guard lock(s.mutex);
  s.computed = false;
  s.verdict.reset();
}

void apply_graphics_guard_verdict(const fs::path& plugin_dir,
                                  const std::optional<std::string>& verdict) {
  for (const char* name : kGuardedPlugins) {
    fs::path file = plugin_dir / name;
    fs::path aside = plugin_dir / (std::string(name) + ".bak");
    if (verdict) {
      if (!exists_following_links(file)) {
        continue;
      }
      native_log()->info("检测到高风险图形环境（{}），正在隔离 {}，防止 GPU 驱动初始化崩溃...",
                         *verdict, name);
      std::error_code ec;
      fs::rename(file, aside, ec);
      if (ec) {
        native_log()->warn("隔离 {} 失败，它仍会被加载并可能触发驱动崩溃: {}", name, ec.message());
      }
    } else {
      if (exists_following_links(file) || !exists_following_links(aside)) {
        continue;
      }
      native_log()->info("环境安全，恢复 {}...", name);
      std::error_code ec;
      fs::rename(aside, file, ec);
    }
  }
}

void apply_high_risk_graphics_guard(const fs::path& plugin_dir) {
  apply_graphics_guard_verdict(plugin_dir, high_risk_graphics_reason());
}

}  // namespace velmora::native_webrtc
