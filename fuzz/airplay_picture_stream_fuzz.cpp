// The picture stream uxplay writes for the AirPlay instance, which a sender's bytes make: cut into
// access units in the chunks a pipe might hand over, each unit read for its picture size. The
// units must join back into the stream that was fed, less what is still pending.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ambrelink/detail/h264.h"
#include "platform/ambrelink/detail/uxplay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the chunk size, the rest is the stream.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  ambrelink::uxplay::AccessUnitCutter cutter;
  std::size_t carried = 0;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    for (const std::string& unit : cutter.feed(stream.substr(at, chunk))) {
      if (stream.find(unit) == std::string_view::npos) {
        std::abort();
      }
      carried += unit.size();
      (void)ambrelink::h264::picture_size(unit);
    }
  }
  if (carried + cutter.pending_bytes() > stream.size()) {
    std::abort();
  }
  (void)ambrelink::h264::picture_size(stream);
  (void)ambrelink::h264::split_access_units(stream);
  return 0;
}
