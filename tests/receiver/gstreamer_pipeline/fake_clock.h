// Test helper: a pipeline clock that moves only when the test moves it.
#pragma once

#include <atomic>
#include <cstdint>

#include "receiver/gstreamer_pipeline/pacing.h"

namespace velmora::receiver::testing {

class FakeClock final : public PipelineClock {
public:
  explicit FakeClock(std::uint64_t start_us) : now_ns_(start_us * 1000) {}

  std::uint64_t now_ns() const override { return now_ns_.load(); }

  void set_us(std::uint64_t us) { now_ns_.store(us * 1000); }

  void advance_us(std::uint64_t us) { now_ns_.fetch_add(us * 1000); }

private:
  std::atomic<std::uint64_t> now_ns_;
};

}  // namespace velmora::receiver::testing
