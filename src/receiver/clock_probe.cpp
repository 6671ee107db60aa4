// The probe is answered from the received bytes alone; the listener sends the answer back to
// the datagram's source without waiting for anything else.
#include "receiver/clock_probe.h"

#include <string_view>

#include "base/utf8.h"

namespace velmora::receiver {

std::uint64_t wall_clock_micros(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) {
    return 0;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1'000'000U +
         static_cast<std::uint64_t>(nanos.count()) / 1000U;
}

std::uint64_t wall_clock_micros() {
  return wall_clock_micros(std::chrono::system_clock::now());
}

std::optional<std::string> answer_clock_probe(std::span<const std::uint8_t> datagram,
                                              std::uint64_t now_us) {
  constexpr std::string_view kPing = "PING|";
  const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  if (!base::is_valid_utf8(text) || !text.starts_with(kPing)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kPing.size());
  for (;;) {
    const auto bar = rest.find('|');
    const std::string_view part = rest.substr(0, bar);
    if (part.starts_with("t=")) {
      return "PONG|t=" + std::string(part.substr(2)) + "|pt=" + std::to_string(now_us);
    }
    if (bar == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(bar + 1);
  }
}

}  // namespace velmora::receiver
