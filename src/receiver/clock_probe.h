// The clock probe the phone sends on the receiver's UDP control socket: "PING|t=..." answered
// by "PONG|t=...|pt=<computer's wall clock, µs>", so the phone can measure offset and delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::receiver {

// Microseconds since 1970-01-01 UTC (seconds × 1e6 + nanoseconds ÷ 1000); 0 before 1970.
std::uint64_t wall_clock_micros(std::chrono::system_clock::time_point now);
std::uint64_t wall_clock_micros();

// The answer to one datagram, or nothing when it is not a well-formed probe: not UTF-8, not
// starting "PING|", or without a "t=" part (unlike the control channel's PING).
std::optional<std::string> answer_clock_probe(std::span<const std::uint8_t> datagram,
                                              std::uint64_t now_us);

}  // namespace velmora::receiver
