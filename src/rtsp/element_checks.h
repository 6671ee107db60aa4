// Whether the GStreamer registry holds every element the RTSP pipeline texts need, which
// encoders to try, and where the RTSP plug-ins come from when our runtime lacks them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"
#include "records/records/mirroring.h"
#include "rtsp/encoders.h"

namespace velmora::rtsp {

struct RtspElementCheck {
  std::vector<WindowsVideoEncoder> video_encoders;   // trial order, never empty
  std::optional<WindowsAudioEncoder> audio_encoder;  // none without audio
};

// Whether an element factory of that name is registered.
using ElementLookup = std::function<bool(const std::string& name)>;

// GStreamer's default registry; GStreamer must be initialised.
bool element_registered(const std::string& name);

// The names without a registered feature, in the given order.
std::vector<std::string> collect_missing_elements(const ElementLookup& registered,
                                                  const std::vector<std::string>& names);

// Only `fit_mode` of the config is read. Fails with one of the four "Windows GStreamer RTSP
// 缺少..." texts, checked in that order.
std::expected<RtspElementCheck, std::string>
check_windows_rtsp_elements(const records::MirrorConfig& config, bool audio_enabled, bool use_gdi);

std::expected<RtspElementCheck, std::string>
check_windows_rtsp_elements(const ElementLookup& registered,
                            const records::MirrorConfig& config,
                            bool audio_enabled,
                            bool use_gdi);

// Where the fallback looks: the installed GStreamer root and its layout.
struct InstalledGstreamer {
  std::filesystem::path root;
  std::filesystem::path bin;
  std::filesystem::path plugins;
  std::filesystem::path scanner;
};

InstalledGstreamer installed_gstreamer();

// The status line of the RTSP plug-in check; nothing when the report names no "plugin_dir".
// May add the installed GStreamer's folders to PATH and the plug-in variables (refused once
// GStreamer is initialised; the status still says what was found).
std::optional<std::string>
resolve_bundled_rtsp_plugins(const std::optional<std::filesystem::path>& resource_dir,
                             const json::Value& runtime_report);

std::optional<std::string>
resolve_bundled_rtsp_plugins(const std::optional<std::filesystem::path>& resource_dir,
                             const json::Value& runtime_report,
                             const InstalledGstreamer& installed);

// Appends `folder` to the ":"-separated list in `variable` unless it is listed already.
void append_env_path_entry(const char* variable, const std::filesystem::path& folder);

}  // namespace velmora::rtsp
