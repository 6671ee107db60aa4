// A test environment for the receiver's real pipelines: the test's own PulseAudio daemon (its
// null sink the default output) as this process's sound server, and GStreamer initialised.
// Register it once per test binary with ::testing::AddGlobalTestEnvironment.
#pragma once

#include <memory>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "fakes/private_pulse.h"

namespace velmora::receiver::testing {

class PulseEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    auto pulse = velmora::testing::PrivatePulse::start();
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    pulse_->use_in_this_process();
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  }

  void TearDown() override { pulse_.reset(); }

private:
  std::unique_ptr<velmora::testing::PrivatePulse> pulse_;
};

}  // namespace velmora::receiver::testing
