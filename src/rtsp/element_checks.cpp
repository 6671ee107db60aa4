// Element and plug-in checks of the GStreamer RTSP sender.
#include "rtsp/element_checks.h"

namespace velmora::rtsp {

bool element_registered(const std::string&) {
  return false;
}

std::vector<std::string> collect_missing_elements(const ElementLookup& registered,
                                                  const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const auto& name : names) {
    if (!registered(name)) {
      missing.push_back(name);
    }
  }
  return missing;
}

std::expected<RtspElementCheck, std::string>
check_windows_rtsp_elements(const records::MirrorConfig& config, bool audio_enabled, bool use_gdi) {
  return check_windows_rtsp_elements(element_registered, config, audio_enabled, use_gdi);
}

std::expected<RtspElementCheck, std::string>
check_windows_rtsp_elements(const ElementLookup&, const records::MirrorConfig&, bool, bool) {
  return std::unexpected(std::string("not built"));
}

InstalledGstreamer installed_gstreamer() {
  return {};
}

std::optional<std::string>
resolve_bundled_rtsp_plugins(const std::optional<std::filesystem::path>& resource_dir,
                             const json::Value& runtime_report) {
  return resolve_bundled_rtsp_plugins(resource_dir, runtime_report, installed_gstreamer());
}

std::optional<std::string> resolve_bundled_rtsp_plugins(const std::optional<std::filesystem::path>&,
                                                        const json::Value&,
                                                        const InstalledGstreamer&) {
  return std::nullopt;
}

void append_env_path_entry(const char*, const std::filesystem::path&) {
}

}  // namespace velmora::rtsp
