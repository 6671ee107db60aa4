// The registry-scan child mode: the program re-executed with "--gst-scan-only" lets GStreamer
// scan the plug-ins into a registry file and reports in "last-scan.log".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"

namespace velmora::gst {

// True when any argument, the program path included, is "--gst-scan-only".
bool is_scan_only_invocation(int argc, char** argv);

// The process entry calls this first: when is_scan_only_invocation(argc, argv) holds it must
// end the process with the returned code (0 success, 2 failure) and do nothing else. Called
// without the flag it does nothing and returns 2.
int run_gst_scan_only_child(int argc, char** argv);

// The mode's work: nothing when no argument is "--gst-scan-only", else the exit code.
std::optional<int> run_gst_scan_only_mode(const std::vector<std::string>& args);

// setup_gstreamer_env on `folder`, then apply_registry_cache; for child processes that run
// before any other thread exists.
json::Value prepare_gstreamer_env(const std::filesystem::path& folder);

}  // namespace velmora::gst
