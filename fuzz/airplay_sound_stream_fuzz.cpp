// The sound stream uxplay writes for the AirPlay instance, which a sender's bytes make: cut into
// AAC frames in the chunks a pipe might hand over. The frames must be the ones the whole stream
// gives at once, each found in the stream, and what is kept stays under a frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/ambrelink/detail/uxplay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the chunk size, the rest is the stream.
  const std::size_t chunk = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  ambrelink::uxplay::AdtsCutter whole_cutter;
  const std::vector<ambrelink::uxplay::AacFrame> whole = whole_cutter.feed(stream);
  ambrelink::uxplay::AdtsCutter cutter;
  std::size_t index = 0;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    for (const ambrelink::uxplay::AacFrame& frame : cutter.feed(stream.substr(at, chunk))) {
      if (index >= whole.size() || frame.payload != whole[index].payload ||
          !(frame.format == whole[index].format) ||
          stream.find(frame.payload) == std::string_view::npos || frame.format.config.size() != 2 ||
          frame.format.channels == 0 || frame.format.channels > 7 || frame.duration_us == 0) {
        std::abort();
      }
      ++index;
    }
    if (cutter.pending_bytes() > 8191 + 2) {
      std::abort();
    }
  }
  if (index != whole.size()) {
    std::abort();
  }
  return 0;
}
