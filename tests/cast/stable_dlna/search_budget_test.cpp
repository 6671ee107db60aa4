// The M-SEARCH answer budget with the time given by the test: a burst, the refill, sources kept
// apart, and the table of sources bounded.
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "cast/stable_dlna/search_budget.h"

namespace velmora::cast::stable_dlna {
namespace {

using namespace std::chrono_literals;

// How many answers `source` gets when it asks for `wanted` at `at`.
int granted(SearchBudget& budget,
            std::uint32_t source,
            SearchBudget::Clock::time_point at,
            int wanted) {
  int n = 0;
  for (int i = 0; i < wanted; ++i) {
    n += budget.take(source, at) ? 1 : 0;
  }
  return n;
}

TEST(SearchBudget, ASourceGetsItsBurstThenOneSetASecondAndOthersTheirOwn) {
  SearchBudget budget;
  const auto t0 = SearchBudget::Clock::time_point() + 1h;
  const std::uint32_t flooder = 0x4200'4e0a;
  EXPECT_EQ(granted(budget, flooder, t0, 1000), 18);
  EXPECT_EQ(granted(budget, flooder, t0 + 500ms, 1000), 3);
  EXPECT_EQ(granted(budget, flooder, t0 + 1500ms, 1000), 6);
  // A long silence refills the burst and no more.
  EXPECT_EQ(granted(budget, flooder, t0 + 1h, 1000), 18);
  // Another source is not held back by the flood; a clock that steps back grants nothing extra.
  EXPECT_EQ(granted(budget, 0x0200'4e0a, t0, 1000), 18);
  EXPECT_EQ(granted(budget, flooder, t0, 1000), 0);

  // Sources beyond the table's size push out the one heard from longest ago.
  SearchBudget many;
  for (std::uint32_t s = 0; s < SearchBudget::kMaxSources + 50; ++s) {
    EXPECT_TRUE(many.take(s, t0 + std::chrono::milliseconds(s)));
  }
  EXPECT_EQ(many.sources(), SearchBudget::kMaxSources);
}

}  // namespace
}  // namespace velmora::cast::stable_dlna
