// On hosts whose graphics are known to crash GStreamer's hardware-codec plug-ins while they
// load, those plug-in files of our own runtime are renamed aside (".bak") before any scan.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "records/json/value.h"

namespace velmora::native_webrtc {

// The process's verdict, computed once on first call (other callers wait for it):
// "intel_gpu=.. virtual_display_driver=.. high_risk_amd_driver=.." or nothing.
std::optional<std::string> high_risk_graphics_reason();

// Test hook: the next call computes the verdict again.
void forget_graphics_verdict_for_testing();

// A fresh verdict from host facts; `amd_disabled` leaves AMD adapters out.
std::optional<std::string> assess_graphics_risk(const json::Value& host_facts, bool amd_disabled);

// QZC_AMD_GUARD_DISABLE is exactly "1", "on" or "true".
bool amd_guard_disabled();

// Sets the guarded plug-ins of `plugin_dir` aside on a high-risk host, or puts them back.
void apply_high_risk_graphics_guard(const std::filesystem::path& plugin_dir);

// The same with a given verdict.
void apply_graphics_guard_verdict(const std::filesystem::path& plugin_dir,
                                  const std::optional<std::string>& verdict);

}  // namespace velmora::native_webrtc
