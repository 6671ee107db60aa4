// A window surface for tests: monitors and sizes are set by the test, every call is counted.
#pragma once

#include <map>
#include <vector>

#include "platform/window_surface/window_surface.h"

namespace velmora::window_surface {

class FakeWindowSurface : public WindowSurface {
public:
  struct Shape {
    std::string label;
    std::int32_t width, height, radius;
  };

  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  std::map<std::string, OuterSize> outer_sizes;  // missing label: the query fails
  std::vector<Shape> shapes;
  std::vector<std::string> raised;
  std::vector<std::pair<std::uint64_t, bool>> taskbar_marks;
  std::map<std::string, bool> topmost;
  bool fail_handles = false;

  std::optional<Monitor> current_monitor(const std::string&) override { return current; }

  std::optional<Monitor> primary_monitor() override { return primary; }

  std::expected<OuterSize, std::string> outer_size(const std::string& label) override {
    auto it = outer_sizes.find(label);
    if (it == outer_sizes.end()) {
      return std::unexpected("no outer size for " + label);
    }
    return it->second;
  }

  std::expected<std::uint64_t, std::string> native_handle(const std::string&) override {
    if (fail_handles) {
      return std::unexpected(std::string("no native window"));
    }
    return 0x4a00007;
  }

  std::expected<void, std::string> set_rounded_shape(const std::string& label,
                                                     std::int32_t width,
                                                     std::int32_t height,
                                                     std::int32_t radius) override {
    shapes.push_back({label, width, height, radius});
    return {};
  }

  std::expected<void, std::string> raise_topmost(const std::string& label) override {
    raised.push_back(label);
    topmost[label] = true;
    return {};
  }

  std::expected<bool, std::string> is_topmost(const std::string& label) override {
    return topmost[label];
  }

  std::expected<void, std::string> set_background(const std::string&, Rgba) override { return {}; }

  void mark_taskbar_fullscreen(std::uint64_t handle, bool on) override {
    taskbar_marks.emplace_back(handle, on);
  }
};

}  // namespace velmora::window_surface
