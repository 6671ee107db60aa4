// How many M-SEARCH answers each source address may still get: a bucket per IPv4 source that
// holds a few answer sets and refills at one set a second, so a flood of queries (or of forged
// sources) sends out no more than that, whatever it sends in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace velmora::cast::stable_dlna {

class SearchBudget {
public:
  using Clock = std::chrono::steady_clock;

  // Three "ssdp:all" sets at once (a control point's start repeats its search), then one set a
  // second.
  static constexpr double kBurstAnswers = 18;
  static constexpr double kAnswersPerSecond = 6;
  // Sources remembered; beyond them the one heard from longest ago is forgotten.
  static constexpr std::size_t kMaxSources = 256;

  // Spends one answer to `source` (network order) at `now`; false when none is left.
  bool take(std::uint32_t source, Clock::time_point now);

  std::size_t sources() const { return buckets_.size(); }

private:
  struct Bucket {
    double answers = kBurstAnswers;
    Clock::time_point last;
  };

  std::unordered_map<std::uint32_t, Bucket> buckets_;
};

}  // namespace velmora::cast::stable_dlna
