// Answers to the network questions that Windows gets from PowerShell's Get-NetAdapter, from
// "netsh wlan show interfaces" and from GetComputerNameExW, in the shapes those tools print.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_query/host_query.h"

namespace velmora::host_query {

// What a console program left behind: its exit code and its standard output.
struct ProgramReport {
  int exit_code = 0;
  std::string out;
};

// The report calls may block their thread for up to the time limit of LinuxHostQueryRoots; a
// query that reaches it is killed and counts as failed. Any thread may call.
class NetworkQuery {
public:
  virtual ~NetworkQuery() = default;

  // One "name|medium" line for every adapter that is up and running, in the system's order;
  // why not when the report cannot be made.
  virtual std::expected<std::string, std::string> adapter_status_report() = 0;

  // The Wi-Fi interfaces in netsh's block layout; exit code 1 when the system has no wireless
  // interface; why not when the program behind it cannot be run or does not finish.
  virtual std::expected<ProgramReport, std::string> wlan_interfaces_report() = 0;

  // The system host name up to its first "."; nothing when it cannot be read or is empty.
  virtual std::optional<std::string> host_name() = 0;
};

using NetworkQueryPtr = std::unique_ptr<NetworkQuery>;

// The real host: interfaces and their flags from the kernel, the wireless medium from
// `roots.sys`, the Wi-Fi facts from the iw program at `roots.iw`.
NetworkQueryPtr make_linux_network_query(LinuxHostQueryRoots roots = {});

// Shared process-wide instance, the real host.
NetworkQuery& network();

// The physical DNS host name as GetComputerNameExW gives it: the host name, "PC" without one.
std::string physical_dns_host_name(NetworkQuery& query);

}  // namespace velmora::host_query
