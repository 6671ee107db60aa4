// A network host with canned reports; counts how often netsh's report was asked for.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/host_query/network_query.h"

namespace velmora::testing {

class FakeNetworkQuery : public host_query::NetworkQuery {
public:
  std::expected<std::string, std::string> status = std::string();
  std::expected<host_query::ProgramReport, std::string> wlan =
      host_query::ProgramReport{1, "There is no wireless interface on the system.\r\n"};
  std::optional<std::string> name;
  int wlan_runs = 0;

  std::expected<std::string, std::string> adapter_status_report() override { return status; }

  std::expected<host_query::ProgramReport, std::string> wlan_interfaces_report() override {
    ++wlan_runs;
    return wlan;
  }

  std::optional<std::string> host_name() override { return name; }
};

}  // namespace velmora::testing
