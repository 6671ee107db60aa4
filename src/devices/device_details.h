// The facts of an Android device read over adb: a fixed run of shell queries, each read by its
// own rule into one record. A failed query leaves its fields as they were; collecting never
// fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/adb_run.h"
#include "records/records/device_network.h"

namespace velmora::devices {

// A query that runs longer is stopped and counts as failed.
inline constexpr std::chrono::milliseconds kAdbQueryLimit{15000};

// One "adb -s <target> shell <query...>" run: the trimmed standard output when it exits with 0,
// otherwise the trimmed standard error (or the preparation's or start's failure text).
boost::asio::awaitable<std::expected<std::string, std::string>>
run_adb_shell(AdbRunner adb,
              std::string target,
              std::vector<std::string> query,
              std::chrono::milliseconds limit = kAdbQueryLimit);

// The queries run one after another against "<ip>:<port>".
boost::asio::awaitable<records::DeviceDetails>
collect_device_details(AdbRunner adb,
                       std::string ip,
                       std::uint16_t port,
                       std::chrono::milliseconds limit = kAdbQueryLimit);

// Kilobytes as "<n> MB", or "<n.n> GB" above 1048576.
std::string format_kb_size(std::uint64_t kb);
// format_kb_size of an unsigned decimal text, any other text unchanged.
std::string format_kb_field(std::string_view text);
// The same after dropping ",", "(" and ")"; a text that is no number comes back as it was.
std::string format_total_ram_token(std::string_view text);
// The second field of a /proc/meminfo line as a number.
std::optional<std::uint64_t> parse_meminfo_kb(std::string_view line);

}  // namespace velmora::devices
