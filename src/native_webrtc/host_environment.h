// Facts about this computer for the launch policy, and the hardware diagnostics report that the
// customer-service dialog asks for, with its eleven-line Chinese summary.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "diagnostics/context.h"
#include "records/json/value.h"
#include "records/records/launch_recommendation.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::host_query {
class NetworkQuery;
}  // namespace velmora::host_query

namespace velmora::native_webrtc {

// {arch, computername, gpu_info, os_info}. Blocks while the host is queried; never fails.
json::Value collect_host_environment();

// The report's summary: eleven lines, each with its fallback when the entry is missing.
std::string build_hardware_report(const json::Value& report);

struct HardwareDiagnosticsDeps {
  diagnostics::Context context;
  boost::asio::thread_pool* blocking = nullptr;
  host_query::NetworkQuery* network = nullptr;
  // The route probe's target for the local address.
  std::string route_probe = "8.8.8.8";
};

// The report (every object's keys sorted), its text, both left in the log folder as
// "feedback_hardware_diagnostics_latest.json" and ".txt". Never fails.
boost::asio::awaitable<records::HardwareDiagnosticsResult>
collect_feedback_hardware_diagnostics(HardwareDiagnosticsDeps deps);

}  // namespace velmora::native_webrtc
