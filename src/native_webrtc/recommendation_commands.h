// The launch-policy commands (boot policy, resolve, clear) and the hardware diagnostics command.
#pragma once

#include "commands/registry.h"
#include "native_webrtc/host_environment.h"
#include "native_webrtc/recommendation.h"

namespace velmora::native_webrtc {

struct RecommendationCommandDeps {
  RecommendationDeps recommendation;
  HardwareDiagnosticsDeps diagnostics;
};

void register_recommendation_commands(commands::CommandRegistry& registry,
                                      RecommendationCommandDeps deps);

}  // namespace velmora::native_webrtc
