// A desktop of fixed capture sources that records which capture it was asked for.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/capture.h"

namespace velmora::testing {

class FakeSourceCapture : public capture::SourceCapture {
public:
  explicit FakeSourceCapture(capture::SourceListing listing) : listing_(std::move(listing)) {}

  capture::SourceListing list_sources() override { return listing_; }

  std::optional<capture::Image> window_icon(std::uint64_t window_id) override {
    calls.push_back("icon " + std::to_string(window_id));
    return icon;
  }

  capture::Snapshot capture_monitor(std::uint64_t index) override {
    calls.push_back("monitor " + std::to_string(index));
    return snapshot;
  }

  capture::Snapshot capture_window(std::uint32_t id32) override {
    calls.push_back("window " + std::to_string(id32));
    return snapshot;
  }

  // What the captures answer.
  capture::Snapshot snapshot = capture::Image{.width = 1, .height = 1, .rgba = {1, 2, 3, 255}};
  std::optional<capture::Image> icon;
  std::vector<std::string> calls;

private:
  capture::SourceListing listing_;
};

}  // namespace velmora::testing
