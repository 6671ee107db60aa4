// Answers to the host questions that Windows gets from PowerShell, tasklist and the monitor
// API, read on Linux from /etc, /proc, /sys/class/drm and XRandR, in the shapes those tools print.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::host_query {

struct MonitorInfo {
  std::uint64_t handle = 0;
  std::optional<std::int32_t> x, y;
  std::optional<std::uint32_t> width, height;
};

// Every call may block its thread for up to the query's time limit; a query that reaches it
// answers as if it had found nothing. The Linux host runs each query in a child of the running
// program, killed and reaped at the limit. Any thread may call.
class HostQuery {
public:
  virtual ~HostQuery() = default;

  // The operating-system facts as one compact JSON object with Caption, Version, BuildNumber
  // and OSArchitecture; nothing when they cannot be read.
  virtual std::optional<std::string> os_info_text() = 0;

  // The graphics adapters as JSON: one object (Name, DriverVersion, AdapterCompatibility,
  // VideoProcessor) for one adapter, an array for several; nothing when there is none.
  virtual std::optional<std::string> gpu_info_text() = 0;

  // Attached monitors in a stable order.
  virtual std::expected<std::vector<MonitorInfo>, std::string> list_monitors() = 0;

  // The Windows build number, 0 when the version query fails; Linux has none and answers 0.
  virtual std::uint32_t windows_build_number() { return 0; }

  // Running processes whose program is named `image_name`, one CSV line each
  // ("name","pid"), joined with "\r\n"; an empty text when none runs.
  virtual std::expected<std::string, std::string> list_processes(std::string_view image_name) = 0;
};

using HostQueryPtr = std::unique_ptr<HostQuery>;

struct LinuxHostQueryRoots {
  std::filesystem::path etc = "/etc";
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path iw = "/usr/sbin/iw";  // the Wi-Fi facts of the network query
  std::chrono::milliseconds time_limit{15000};
};

// The real host; `roots` lets tests point it at fixture folders.
HostQueryPtr make_linux_host_query(LinuxHostQueryRoots roots = {});

// Shared process-wide instance (the real host unless a test replaced it).
HostQuery& host();
void set_host_for_testing(HostQueryPtr replacement);

}  // namespace velmora::host_query
