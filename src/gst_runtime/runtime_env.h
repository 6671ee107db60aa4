// Which GStreamer runtime the process uses (our own runtime folder, else the installed one)
// and the environment that points GStreamer at it, plus the one-line environment summary.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "records/json/value.h"

namespace velmora::gst {

// Resolves the application's resource folder (the application handle's only use here).
using ResourceDirFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// The folder of the running executable.
std::expected<std::filesystem::path, std::string> default_resource_dir();

struct RuntimeLayout {
  std::filesystem::path root;
  std::filesystem::path bin_dir;
  std::filesystem::path plugin_dir;
  std::filesystem::path plugin_scanner;
};

// A prefix-style runtime: bin, lib/gstreamer-1.0, libexec/gstreamer-1.0/gst-plugin-scanner.
RuntimeLayout prefix_layout(const std::filesystem::path& root);

// An installed root; Debian's multiarch folders are used when they exist under it, with the
// folder of GStreamer's helper programs (the plug-in scanner's) as its program folder.
RuntimeLayout installed_layout(const std::filesystem::path& root);

// The three places our own runtime may lie under a base folder, in search order.
std::vector<std::filesystem::path> resource_candidate_roots(const std::filesystem::path& base);

// Runs on our own runtime's plug-in folder before anything can load from it (the native WebRTC
// launch code's graphics guard). Set once in main, before any thread starts; none by default.
using PluginFolderGuard = void (*)(const std::filesystem::path& plugin_dir);
void set_plugin_folder_guard(PluginFolderGuard guard);

// Chooses the runtime for `base_dir`, runs the plug-in folder guard on the resource plug-in folder,
// and sets PATH and the GStreamer plug-in variables. Returns the runtime report ("bundled",
// "system" or "fallback_system"). Caller holds the start-up lock or is single-threaded.
json::Value setup_gstreamer_env(const std::filesystem::path& base_dir);

// GSTREAMER_ROOT_X86_64 when it names an absolute folder; else the first installed candidate
// with a bin folder; else the system prefix. The answer need not exist.
std::filesystem::path find_installed_gstreamer_root();

std::optional<std::filesystem::path>
find_gstreamer_root_candidate(const std::vector<std::filesystem::path>& candidates);

// Puts `folder` first on PATH, once; leaves PATH unchanged when the list cannot be written.
void prepend_to_path(const std::filesystem::path& folder);

// "plugin_path=... plugin_dll_count=N scanner=... system_path=... registry_env=...".
std::string describe_gstreamer_env();

// Diagnostic report of our own runtime folder and the plug-in files it holds.
json::Value locate_gstreamer_runtime(const ResourceDirFn& resource_dir);

// Number of plug-in libraries (".so", any case) directly in `folder`; 0 when unlistable.
std::uint32_t count_plugin_libraries(const std::filesystem::path& folder);

// Path text with bytes that are not UTF-8 replaced by U+FFFD.
using base::path_text;

}  // namespace velmora::gst
