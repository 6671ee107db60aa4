// A desktop of fixed monitors and windows, or one whose lists cannot be taken.
#pragma once

#include <utility>

#include "platform/capture/capture.h"

namespace velmora::testing {

class FakeCapture : public capture::Capture {
public:
  using MonitorList = std::expected<std::vector<capture::MonitorInfo>, std::string>;
  using WindowList = std::expected<std::vector<capture::WindowInfo>, std::string>;

  FakeCapture(MonitorList monitors, WindowList windows = WindowList{})
      : monitors_(std::move(monitors)), windows_(std::move(windows)) {}

  MonitorList list_monitors() override { return monitors_; }

  WindowList list_windows() override { return windows_; }

private:
  MonitorList monitors_;
  WindowList windows_;
};

}  // namespace velmora::testing
