// A cast engine that does nothing and answers a status the test sets; tests override what they
// script.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "cast/cast_backend.h"

namespace velmora::testing {

class StubCastBackend : public cast::CastBackend {
public:
  cast::CastOutcome start_cast_instances() override { return {}; }

  cast::CastOutcome stop_cast_instances(std::uint32_t) override { return {}; }

  records::CastReceiverStatus cast_status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::optional<records::CastPlaybackMetadata> cast_metadata_json(std::uint64_t) override {
    return std::nullopt;
  }

  cast::CastOutcome control_cast_playback(records::CastProtocol,
                                          const std::string&,
                                          const cast::CastControl&) override {
    return {};
  }

  cast::CastOutcome end_cast_playback() override { return {}; }

  void bind_video_target(cast::CastWindow, std::uint32_t, std::uint32_t) override {}

  void set_playback_muted(bool) override {}

  void set_status(records::CastReceiverStatus status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }

private:
  std::mutex mutex_;
  records::CastReceiverStatus status_;
};

}  // namespace velmora::testing
