// What the cast benchmarks that replay a recorded stream share: the receiver library's test
// entry, and the program's engine with its AirPlay instance alone.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cast/ambrelink/backend.h"
#include "platform/ambrelink/ambrelink_test.h"
#include "receiver/gstreamer_pipeline/pipeline.h"

namespace velmora::bench {

// The library's test entry: one request, its answer.
inline nlohmann::json library(const nlohmann::json& request) {
  std::string answer;
  const std::string text = request.dump();
  ambrelink_test_control_v1(
      text.c_str(),
      [](void* user, const char* data, std::uint32_t size) {
        static_cast<std::string*>(user)->assign(data, size);
      },
      &answer);
  return nlohmann::json::parse(answer, nullptr, false);
}

// An engine with the AirPlay instance alone (the DLNA one would take 127.0.0.1:49190), over a
// fixed identity; `pipeline` receives the shared pipeline it builds.
inline std::shared_ptr<cast::ambrelink::AmbrelinkBackend>
make_replay_engine(std::shared_ptr<receiver::ReceiverPipeline>& pipeline) {
  cast::CastEngineConfig config;
  config.device_name = "Velmora投屏_bench(pc)";
  config.bind_ip = "127.0.0.1";
  config.quality = "1080p";
  config.frame_rate = 60;
  config.dlna_enabled = false;
  cast::ambrelink::AmbrelinkBackendDeps deps;
  deps.load_identity = [](const std::filesystem::path&) {
    cast::ambrelink::InstanceIdentity identity;
    identity.id = "5b0c1f0e-2c4a-4e8a-9a55-6f1d2c3b4a59";
    identity.secret.fill(7);
    return std::expected<cast::ambrelink::InstanceIdentity, std::string>(identity);
  };
  deps.build_pipeline = [&pipeline]() -> std::expected<receiver::ReceiverPipelinePtr, std::string> {
    auto built = receiver::build_receiver_pipeline();
    if (built) {
      pipeline = *built;
    }
    return built;
  };
  return std::make_shared<cast::ambrelink::AmbrelinkBackend>(std::move(config), std::move(deps));
}

}  // namespace velmora::bench
