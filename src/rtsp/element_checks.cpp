// Element and plug-in checks of the GStreamer RTSP sender. The check only reads the registry;
// the plug-in resolution may point the environment at the installed GStreamer, which is
// possible only before GStreamer is initialised (later writes are refused by the env guard).
#include "rtsp/element_checks.h"

#include <system_error>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "gst_runtime/env.h"
#include "gst_runtime/runtime_env.h"

namespace velmora::rtsp {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClientSinkPlugin = "libgstrtspclientsink.so";
constexpr const char* kRtspPlugin = "libgstrtsp.so";

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) {
      out += separator;
    }
    out += name;
  }
  return out;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool has_rtsp_plugins(const fs::path& folder) {
  return is_file(folder / kClientSinkPlugin) && is_file(folder / kRtspPlugin);
}

fs::path normalised(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

// The entries of a ":" list; empty elements are no entries.
std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= value.size()) {
    auto end = value.find(':', start);
    if (end == std::string_view::npos) {
      end = value.size();
    }
    if (end > start) {
      entries.emplace_back(value.substr(start, end - start));
    }
    start = end + 1;
  }
  return entries;
}

bool lists_folder(const std::vector<std::string>& entries, const fs::path& folder) {
  const fs::path wanted = normalised(folder);
  for (const auto& entry : entries) {
    if (normalised(entry) == wanted) {
      return true;
    }
  }
  return false;
}

// ["a", "b"] with quotes and backslashes escaped.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
      }
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

std::vector<std::string> rtsp_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (base::is_valid_utf8(name) && name.find("rtsp") != std::string::npos) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace

bool element_registered(const std::string& name) {
  base::GstPtr<GstPluginFeature> feature(
      gst_registry_lookup_feature(gst_registry_get(), name.c_str()));
  return feature != nullptr;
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
check_windows_rtsp_elements(const ElementLookup& registered,
                            const records::MirrorConfig& config,
                            bool audio_enabled,
                            bool use_gdi) {
  std::vector<std::string> required = {"appsrc",     "appsink",   "videoconvert",
                                       "videoscale", "h264parse", "rtspclientsink"};
  if (use_gdi) {
    required.emplace_back("gdiscreencapsrc");
  } else {
    required.emplace_back("d3d11screencapturesrc");
    required.emplace_back("d3d11download");
  }
  if (config.fit_mode != "fill") {
    required.emplace_back("compositor");
  }
  if (auto missing = collect_missing_elements(registered, required); !missing.empty()) {
    return std::unexpected("Windows GStreamer RTSP 缺少必要插件: " + join(missing, ", "));
  }
  RtspElementCheck check;
  if (registered("mfh264enc")) {
    check.video_encoders.push_back(WindowsVideoEncoder::mfh264enc);
  }
  if (registered("x264enc")) {
    check.video_encoders.push_back(WindowsVideoEncoder::x264enc);
  }
  if (check.video_encoders.empty()) {
    return std::unexpected(
        std::string("Windows GStreamer RTSP 缺少可用视频编码器: nvd3d11h264enc/mfh264enc/x264enc"));
  }
  if (!audio_enabled) {
    return check;
  }
  if (auto missing = collect_missing_elements(
          registered, {"wasapisrc", "audioconvert", "audioresample", "aacparse"});
      !missing.empty()) {
    return std::unexpected("Windows GStreamer RTSP 缺少必要音频插件: " + join(missing, ", "));
  }
  if (registered("opusenc")) {
    check.audio_encoder = WindowsAudioEncoder::opusenc;
  } else if (registered("avenc_aac")) {
    check.audio_encoder = WindowsAudioEncoder::avenc_aac;
  } else if (registered("mfaacenc")) {
    check.audio_encoder = WindowsAudioEncoder::mfaacenc;
  } else {
    return std::unexpected(
        std::string("Windows GStreamer RTSP 缺少可用音频编码器: mfaacenc/avenc_aac/opusenc"));
  }
  return check;
}

InstalledGstreamer installed_gstreamer() {
  const auto layout = gst::installed_layout(gst::find_installed_gstreamer_root());
  return {layout.root, layout.bin_dir, layout.plugin_dir, layout.plugin_scanner};
}

std::optional<std::string> resolve_bundled_rtsp_plugins(const std::optional<fs::path>& resource_dir,
                                                        const json::Value& runtime_report) {
  return resolve_bundled_rtsp_plugins(resource_dir, runtime_report, installed_gstreamer());
}

std::optional<std::string> resolve_bundled_rtsp_plugins(const std::optional<fs::path>& resource_dir,
                                                        const json::Value& runtime_report,
                                                        const InstalledGstreamer& installed) {
  if (!runtime_report.is_object()) {
    return std::nullopt;
  }
  auto it = runtime_report.find("plugin_dir");
  if (it == runtime_report.end() || !it->is_string()) {
    return std::nullopt;
  }
  const fs::path plugin_dir = it->get<std::string>();
  if (has_rtsp_plugins(plugin_dir)) {
    return "bundled_rtsp_plugins_present";
  }
  if (has_rtsp_plugins(installed.plugins) && is_dir(installed.bin)) {
    if (!lists_folder(split_path_list(gst::env_text("PATH").value_or("")), installed.bin)) {
      gst::prepend_to_path(installed.bin);
    }
    for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                             "GST_PLUGIN_SYSTEM_PATH_1_0"}) {
      append_env_path_entry(name, installed.plugins);
    }
    if (is_file(installed.scanner)) {
      gst::set_env("GST_PLUGIN_SCANNER", gst::path_text(installed.scanner));
    }
    return "bundled_rtsp_plugins_missing; appended_system_plugins_from=" +
           gst::path_text(installed.root);
  }
  return "bundled_rtsp_plugins_missing; resource_dir=" +
         (resource_dir ? gst::path_text(*resource_dir) : std::string("unavailable")) +
         "; bundled_rtsp_files=" + quoted_list(rtsp_entry_names(plugin_dir)) +
         "; system_root_checked=" + gst::path_text(installed.root);
}

void append_env_path_entry(const char* variable, const fs::path& folder) {
  const std::string entry = gst::path_text(folder);
  // A ":" inside the folder cannot be written as one entry of the list.
  if (entry.empty() || entry.find(':') != std::string::npos) {
    return;
  }
  const std::string old = gst::env_text(variable).value_or("");
  auto entries = split_path_list(old);
  if (lists_folder(entries, folder)) {
    return;
  }
  entries.push_back(entry);
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) {
      joined += ':';
    }
    joined += e;
  }
  gst::set_env(variable, joined);
}

}  // namespace velmora::rtsp
