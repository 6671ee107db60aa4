// What a frame log says about one stretch of a run: latency from paint to decode, delivered and
// lost frames. An unreadable frame counts as lost and as a latency worse than any other, so it
// is never left out of a percentile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glass/frame_log.h"

namespace velmora::glass {

// Decode times in [from_us, to_us).
struct Window {
  std::uint64_t from_us = 0;
  std::uint64_t to_us = 0;

  double seconds() const { return static_cast<double>(to_us - from_us) / 1e6; }
};

struct FrameFigures {
  std::size_t decoded = 0;     // frames the decoder gave out
  std::size_t unreadable = 0;  // decoded, but the code could not be read
  std::size_t distinct = 0;    // painted frames seen for the first time
  std::size_t repeated = 0;    // decoded again after their first showing
  std::size_t lost = 0;        // painted between the first and last seen, never seen readable
  // Paint to first decode; infinite where unreadable frames take the rank.
  double p50_ms = 0;
  double p95_ms = 0;
  double max_ms = 0;         // of the readable frames
  double delivered_fps = 0;  // distinct frames per second of the window
  double painted_fps = 0;    // the painter's own rate over the frames seen
};

FrameFigures frame_figures(const std::vector<DecodedFrame>& frames, const Window& window);

// The first readable frame decoded at or after `from_us`, or 0.
std::uint64_t first_readable_us(const std::vector<DecodedFrame>& frames, std::uint64_t from_us);

// The nearest-rank percentile `q` (0..1) of `values`; 0 for none.
double percentile(std::vector<double> values, double q);

}  // namespace velmora::glass
