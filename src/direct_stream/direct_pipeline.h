// A direct session's capture and encode pipeline as the start and the session registry see
// it. Releasing it does not stop it: a started pipeline is stopped before it is released.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::direct_stream {

class DirectPipeline {
public:
  virtual ~DirectPipeline() = default;

  // Once, right after the build.
  virtual std::expected<void, std::string> start() = 0;
  // Joins the pipeline's threads and waits for GStreamer: on the blocking pool. A second call
  // does nothing.
  virtual std::expected<void, std::string> stop() = 0;
  // "contain", "cover" or "fill".
  virtual std::expected<void, std::string> set_fit_mode(std::string_view fit_mode) = 0;
};

using DirectPipelineOwner = std::unique_ptr<DirectPipeline>;

}  // namespace velmora::direct_stream
