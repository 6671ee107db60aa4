// The compatibility-probe child mode: the program started again with
// QZ_NATIVE_WEBRTC_PROBE_MODE=1 tries one capture strategy with a one-frame pipeline, writes its
// verdict to QZ_NATIVE_WEBRTC_PROBE_RESULT and ends with 0 (passed) or 2 (failed). It prints
// nothing; no application part exists in it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/records/native_webrtc_probe.h"

namespace velmora::native_webrtc {

struct ProbeChildDeps {
  // GStreamer's one initialisation; its failure text is not reported.
  std::function<std::expected<void, std::string>()> init_gstreamer;
  // The build-time source folder; the project root is its parent.
  std::filesystem::path source_folder;
  // How long the started pipeline may run before it counts as passed.
  std::chrono::milliseconds run_for{800};
};

// The process's start-up (our elements included) and the folder this program was built from.
ProbeChildDeps default_probe_child_deps();

// The probe under `deps` with the QZ_NATIVE_WEBRTC_PROBE_* variables; nothing when the mode
// variable is not exactly "1".
std::optional<int> native_webrtc_probe_main(const ProbeChildDeps& deps);
std::optional<int> native_webrtc_probe_main();

}  // namespace velmora::native_webrtc
