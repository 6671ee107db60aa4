// The phone receiver's place in the application: its context, commands and the service the
// shell's start-up steps call. Main thread, before the loop runs.
#pragma once

#include <optional>

#include "app/backend.h"
#include "receiver/lifecycle.h"

namespace velmora::receiver {

// What the test harness alone replaces: shorter timers and the pipeline's factory. Set before
// the back end starts.
struct ReceiverTestOverrides {
  std::optional<ReceiverTimings> timings;
  PipelineFactory build_pipeline;
};

void set_receiver_test_overrides(ReceiverTestOverrides overrides);

// `build_pipeline` makes the decode pipeline of each start (the harness's override wins).
void register_receiver(app::FeatureRegistration& site, PipelineFactory build_pipeline);

}  // namespace velmora::receiver
