// Runtime choice and environment set-up. PATH entries are ":"-separated and never empty.
#include "gst_runtime/runtime_env.h"

#include <algorithm>
#include <cctype>

#include "base/debug_text.h"
#include "base/process.h"
#include "gst_runtime/env.h"

namespace velmora::gst {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProjectFolder = "velmoracast-desktop";
constexpr const char* kRuntimeFolder = "linux-x86_64";
constexpr const char* kSystemRoot = "/usr";
constexpr const char* kMultiarch = "x86_64-linux-gnu";

PluginFolderGuard g_plugin_folder_guard = nullptr;

void guard_plugin_folder(const fs::path& plugin_dir) {
  if (g_plugin_folder_guard != nullptr) {
    g_plugin_folder_guard(plugin_dir);
  }
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void set_plugin_dirs(const std::string& dir) {
  set_env("GST_PLUGIN_PATH", dir);
  set_env("GST_PLUGIN_PATH_1_0", dir);
  set_env("GST_PLUGIN_SYSTEM_PATH", dir);
  set_env("GST_PLUGIN_SYSTEM_PATH_1_0", dir);
}

json::Value candidate_array(const std::vector<fs::path>& roots) {
  json::Value out = json::Value::array();
  for (const auto& r : roots) {
    out.push_back(path_text(r));
  }
  return out;
}

fs::path normalised_entry(const fs::path& p) {
  auto n = p.lexically_normal();
  auto text = n.string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

struct FeatureFile {
  const char* feature;
  const char* file;
};

constexpr FeatureFile kFeatureFiles[] = {
    {"d3d11screencapturesrc", "libgstd3d11.so"},
    {"d3d11download", "libgstd3d11.so"},
    {"gdiscreencapsrc", "libgstwinscreencap.so"},
    {"webrtcbin", "libgstwebrtc.so"},
    {"rtph264pay", "libgstrtp.so"},
    {"h264parse", "libgstvideoparsersbad.so"},
    {"x264enc", "libgstx264.so"},
    {"mfh264enc", "libgstmediafoundation.so"},
    {"mediafoundationh264enc", "libgstmediafoundation.so"},
    {"qsvh264enc", "libgstqsv.so"},
    {"amfh264enc", "libgstamfcodec.so"},
    {"nvh264enc", "libgstnvcodec.so"},
    {"wasapisrc", "libgstwasapi.so"},
};

RuntimeLayout choose_resource_root(const fs::path& base, std::vector<fs::path>& candidates) {
  candidates = resource_candidate_roots(base);
  fs::path chosen = candidates.front();
  for (const auto& c : candidates) {
    if (is_dir(c / "bin")) {
      chosen = c;
      break;
    }
  }
  return prefix_layout(chosen);
}

json::Value bundled_report(const fs::path& base,
                           const RuntimeLayout& layout,
                           const std::vector<fs::path>& candidates,
                           bool with_env) {
  json::Value report = {{"mode", "bundled"},
                        {"base_dir", path_text(base)},
                        {"gst_root", path_text(layout.root)},
                        {"candidate_roots", candidate_array(candidates)},
                        {"bin_dir", path_text(layout.bin_dir)},
                        {"plugin_dir", path_text(layout.plugin_dir)},
                        {"plugin_scanner", path_text(layout.plugin_scanner)}};
  if (with_env) {
    report["env"] = {{"GST_PLUGIN_PATH", path_text(layout.plugin_dir)},
                     {"GST_PLUGIN_SCANNER", path_text(layout.plugin_scanner)}};
  }
  return report;
}

json::Value fallback_report(const fs::path& base,
                            const RuntimeLayout& layout,
                            const std::vector<fs::path>& candidates) {
  return {{"mode", "fallback_system"},
          {"base_dir", path_text(base)},
          {"gst_root", path_text(layout.root)},
          {"candidate_roots", candidate_array(candidates)},
          {"bin_dir_exists", is_dir(layout.bin_dir)},
          {"plugin_dir_exists", is_dir(layout.plugin_dir)},
          {"plugin_scanner_exists", is_file(layout.plugin_scanner)}};
}

bool resource_complete(const RuntimeLayout& layout) {
  return is_dir(layout.bin_dir) && is_dir(layout.plugin_dir) && is_file(layout.plugin_scanner);
}

}  // namespace

std::expected<fs::path, std::string> default_resource_dir() {
  auto exe = base::current_exe();
  if (!exe) {
    return std::unexpected(exe.error());
  }
  if (!exe->has_parent_path()) {
    return std::unexpected(std::string("executable has no folder"));
  }
  return exe->parent_path();
}

RuntimeLayout prefix_layout(const fs::path& root) {
  return {root, root / "bin", root / "lib" / "gstreamer-1.0",
          root / "libexec" / "gstreamer-1.0" / "gst-plugin-scanner"};
}

RuntimeLayout installed_layout(const fs::path& root) {
  fs::path multiarch = root / "lib" / kMultiarch;
  if (is_dir(multiarch / "gstreamer-1.0")) {
    // The distribution's own programs folder holds every other program too: GStreamer's program
    // folder is the one of its helpers, so that a folder put first on PATH shadows none of the
    // user's entries.
    const fs::path programs = multiarch / "gstreamer1.0" / "gstreamer-1.0";
    return {root, programs, multiarch / "gstreamer-1.0", programs / "gst-plugin-scanner"};
  }
  return prefix_layout(root);
}

std::vector<fs::path> resource_candidate_roots(const fs::path& base) {
  return {base / kProjectFolder / "resources" / "gstreamer" / kRuntimeFolder,
          base / "resources" / "gstreamer" / kRuntimeFolder, base / "gstreamer" / kRuntimeFolder};
}

std::optional<fs::path> find_gstreamer_root_candidate(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    if (is_dir(c / "bin")) {
      return c;
    }
  }
  return std::nullopt;
}

fs::path find_installed_gstreamer_root() {
  // Only an absolute folder counts: an empty or relative value would depend on the working folder.
  if (auto root = env_text("GSTREAMER_ROOT_X86_64"); root && !root->empty() && (*root)[0] == '/') {
    return *root;
  }
  if (auto found = find_gstreamer_root_candidate({kSystemRoot})) {
    return *found;
  }
  return kSystemRoot;
}

void prepend_to_path(const fs::path& folder) {
  std::string head = folder.string();
  if (head.empty() || head.find(':') != std::string::npos) {
    return;  // cannot be written as one PATH entry
  }
  std::string old = env_text("PATH").value_or("");
  std::string joined = head;
  const fs::path head_norm = normalised_entry(folder);
  std::size_t start = 0;
  while (start <= old.size()) {
    auto end = old.find(':', start);
    if (end == std::string::npos) {
      end = old.size();
    }
    std::string entry = old.substr(start, end - start);
    if (!entry.empty() && normalised_entry(entry) != head_norm) {
      joined += ":" + entry;
    }
    start = end + 1;
  }
  set_env("PATH", joined);
}

void set_plugin_folder_guard(PluginFolderGuard guard) {
  g_plugin_folder_guard = guard;
}

json::Value setup_gstreamer_env(const fs::path& base_dir) {
  std::vector<fs::path> candidates;
  RuntimeLayout resource = choose_resource_root(base_dir, candidates);
  guard_plugin_folder(resource.plugin_dir);

  if (resource_complete(resource)) {
    prepend_to_path(resource.bin_dir);
    set_plugin_dirs(path_text(resource.plugin_dir));
    set_env("GST_PLUGIN_SCANNER", path_text(resource.plugin_scanner));
    return bundled_report(base_dir, resource, candidates, true);
  }

  RuntimeLayout installed = installed_layout(find_installed_gstreamer_root());
  if (is_dir(installed.bin_dir) && is_dir(installed.plugin_dir)) {
    prepend_to_path(installed.bin_dir);
    set_plugin_dirs(path_text(installed.plugin_dir));
    if (is_file(installed.plugin_scanner)) {
      set_env("GST_PLUGIN_SCANNER", path_text(installed.plugin_scanner));
    }
    return {{"mode", "system"},
            {"base_dir", path_text(base_dir)},
            {"gst_root", path_text(installed.root)},
            {"bin_dir", path_text(installed.bin_dir)},
            {"plugin_dir", path_text(installed.plugin_dir)},
            {"plugin_scanner", path_text(installed.plugin_scanner)}};
  }
  return fallback_report(base_dir, resource, candidates);
}

std::uint32_t count_plugin_libraries(const fs::path& folder) {
  std::error_code ec;
  std::uint32_t count = 0;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return 0;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      break;
    }
    auto ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".so") {
      ++count;
    }
  }
  return count;
}

std::string describe_gstreamer_env() {
  auto plugin_path = env_text("GST_PLUGIN_PATH");
  std::uint32_t count = plugin_path ? count_plugin_libraries(*plugin_path) : 0;
  return "plugin_path=" + base::debug_quoted(plugin_path) +
         " plugin_dll_count=" + std::to_string(count) +
         " scanner=" + base::debug_quoted(env_text("GST_PLUGIN_SCANNER")) +
         " system_path=" + base::debug_quoted(env_text("GST_PLUGIN_SYSTEM_PATH")) +
         " registry_env=" + base::debug_quoted(env_text("GST_REGISTRY_1_0"));
}

json::Value locate_gstreamer_runtime(const ResourceDirFn& resource_dir) {
  auto base = resource_dir();
  if (!base) {
    return {{"detection", "filesystem"},
            {"features", json::Value::object()},
            {"runtime", {{"mode", "resource_dir_unavailable"}}}};
  }
  std::vector<fs::path> candidates;
  RuntimeLayout resource = choose_resource_root(*base, candidates);
  guard_plugin_folder(resource.plugin_dir);
  json::Value runtime = resource_complete(resource)
                            ? bundled_report(*base, resource, candidates, false)
                            : fallback_report(*base, resource, candidates);
  json::Value features = json::Value::object();
  for (const auto& f : kFeatureFiles) {
    features[f.feature] = is_file(resource.plugin_dir / f.file);
  }
  return {{"detection", "filesystem"}, {"features", features}, {"runtime", runtime}};
}

}  // namespace velmora::gst
