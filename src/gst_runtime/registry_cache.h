// The plug-in registry cache: a registry file made by a scan-only child of our own executable,
// with the record of what it was made for; applied through GST_REGISTRY_1_0 while it matches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_group.h"
#include "records/json/value.h"

namespace velmora::gst {

inline constexpr std::uint64_t kMinRegistryBytes = 102400;
inline constexpr std::uint32_t kKeyElementCount = 10;

// The factories a usable registry must know, in report order.
const std::vector<std::string>& key_elements();

// "gst" in the application's data folder; nothing when that folder is unknown.
std::optional<std::filesystem::path> registry_cache_dir();

// VELMORA_GST_REGISTRY is "0", "off", "false" or "disable" (trimmed, any case).
bool registry_cache_disabled();

std::string normalize_plugin_dir(std::string_view text);
std::uint64_t file_size_or_zero(const std::filesystem::path& path);
std::string current_app_version();
std::string current_gst_version();
std::uint64_t unix_now_secs();

// The cached registry's path, or the reason it cannot be used.
std::expected<std::filesystem::path, std::string>
validate_registry_cache(const std::string& plugin_dir, std::uint32_t dll_count);

// Hands a valid cache to GStreamer (GST_REGISTRY_1_0). Under the start-up lock.
void apply_registry_cache(const json::Value& runtime_report);

// After a successful initialisation: the key elements must be known, else the cache goes.
void verify_registry_cache_elements();

struct RebuildOptions {
  // The program re-executed with --gst-scan-only; the running executable when empty.
  std::filesystem::path executable;
  std::chrono::milliseconds timeout{std::chrono::seconds(180)};
  // How often a scan still running checks whether the process is ending.
  std::chrono::milliseconds poll_interval{500};
  // Owns the "gst-registry-gen" thread; its stop ends a generation and its child. Null: the
  // process's GStreamer threads.
  base::ThreadGroup* threads = nullptr;
};

// Regenerates the cache on the thread "gst-registry-gen" when it is not valid.
void spawn_registry_cache_thread(const json::Value& runtime_report, RebuildOptions options = {});

// The generation itself: summary on success, reason on failure. Blocks up to the time limit,
// or until the owning group stops ("stopped_at_exit"; the child is killed).
std::expected<std::string, std::string> rebuild_registry_cache(const std::string& plugin_dir,
                                                               std::uint32_t dll_count,
                                                               const RebuildOptions& options = {});

void run_registry_cache_generation(const std::string& plugin_dir,
                                   std::uint32_t dll_count,
                                   const RebuildOptions& options);

void write_last_scan_log(const std::filesystem::path& cache_dir,
                         const std::vector<std::string>& lines);

bool registry_cache_applied();
bool registry_generation_running();
void reset_registry_flags_for_testing();

}  // namespace velmora::gst
