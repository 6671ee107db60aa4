// Token buckets of the M-SEARCH answers, one per source address.
#include "cast/stable_dlna/search_budget.h"

#include <algorithm>

namespace velmora::cast::stable_dlna {

bool SearchBudget::take(std::uint32_t source, Clock::time_point now) {
  auto found = buckets_.find(source);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kMaxSources) {
      auto oldest =
          std::min_element(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) {
            return a.second.last < b.second.last;
          });
      buckets_.erase(oldest);
    }
    found = buckets_.emplace(source, Bucket{kBurstAnswers, now}).first;
  }
  Bucket& bucket = found->second;
  const double seconds = std::chrono::duration<double>(now - bucket.last).count();
  if (seconds > 0) {
    bucket.answers = std::min(kBurstAnswers, bucket.answers + seconds * kAnswersPerSecond);
  }
  bucket.last = std::max(bucket.last, now);
  if (bucket.answers < 1) {
    return false;
  }
  bucket.answers -= 1;
  return true;
}

}  // namespace velmora::cast::stable_dlna
