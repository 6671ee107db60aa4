// A painted frame's latency is taken at its first decode: a repeat (the capture took the same
// picture twice, or a rate filter doubled it) shows an old picture, not a slow one.
#include "glass/figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace velmora::glass {

double percentile(std::vector<double> values, double q) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

FrameFigures frame_figures(const std::vector<DecodedFrame>& frames, const Window& window) {
  FrameFigures f;
  std::unordered_set<std::uint32_t> seen;
  std::vector<double> latencies;
  std::uint32_t low_seq = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t high_seq = 0;
  std::uint64_t low_painted = 0;
  std::uint64_t high_painted = 0;
  for (const DecodedFrame& frame : frames) {
    if (frame.decoded_us >= window.to_us) {
      break;
    }
    const bool inside = frame.decoded_us >= window.from_us;
    if (!frame.stamp) {
      if (inside) {
        ++f.decoded;
        ++f.unreadable;
        latencies.push_back(std::numeric_limits<double>::infinity());
      }
      continue;
    }
    const bool first = seen.insert(frame.stamp->seq).second;
    if (!inside) {
      continue;
    }
    ++f.decoded;
    if (!first) {
      ++f.repeated;
      continue;
    }
    ++f.distinct;
    const double ms = frame.decoded_us >= frame.stamp->painted_us
                          ? static_cast<double>(frame.decoded_us - frame.stamp->painted_us) / 1e3
                          : 0.0;
    latencies.push_back(ms);
    f.max_ms = std::max(f.max_ms, ms);
    if (frame.stamp->seq < low_seq) {
      low_seq = frame.stamp->seq;
      low_painted = frame.stamp->painted_us;
    }
    if (frame.stamp->seq >= high_seq) {
      high_seq = frame.stamp->seq;
      high_painted = frame.stamp->painted_us;
    }
  }
  f.p50_ms = percentile(latencies, 0.50);
  f.p95_ms = percentile(latencies, 0.95);
  if (f.distinct == 0 && window.to_us > window.from_us) {
    // No painted frame shown for the first time in the whole window (a frozen picture, or
    // none): every frame painted meanwhile is later than the window, not on time.
    f.p50_ms = f.p95_ms = std::numeric_limits<double>::infinity();
  }
  if (f.distinct > 0) {
    const std::size_t span = static_cast<std::size_t>(high_seq - low_seq) + 1;
    f.lost = span > f.distinct ? span - f.distinct : 0;
    if (high_painted > low_painted) {
      f.painted_fps = static_cast<double>(high_seq - low_seq) * 1e6 /
                      static_cast<double>(high_painted - low_painted);
    }
  }
  if (window.to_us > window.from_us) {
    f.delivered_fps = static_cast<double>(f.distinct) / window.seconds();
  }
  return f;
}

std::uint64_t first_readable_us(const std::vector<DecodedFrame>& frames, std::uint64_t from_us) {
  for (const DecodedFrame& frame : frames) {
    if (frame.decoded_us >= from_us && frame.stamp) {
      return frame.decoded_us;
    }
  }
  return 0;
}

}  // namespace velmora::glass
