// The URL presenter's hardware path over XRender: the render target is a Picture on the
// window, the bitmap a pixmap of the picture's size refilled in place, a drawing clears to
// black and composites the bitmap scaled (bilinear). Any X error fails the call. A test seam
// makes every call fail. One thread at a time per target.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace velmora::window_surface {

struct RenderRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class XRenderTarget {
public:
  // The window render target of width x height; fails without a display, XRender or a
  // 24-bit true-colour window.
  static std::expected<std::unique_ptr<XRenderTarget>, std::string>
  create(std::uint64_t window, std::int32_t width, std::int32_t height);

  ~XRenderTarget();
  XRenderTarget(const XRenderTarget&) = delete;
  XRenderTarget& operator=(const XRenderTarget&) = delete;

  // A new bitmap of width x height from BGRX rows `stride` bytes apart, replacing the old one.
  std::expected<void, std::string> create_bitmap(std::int32_t width,
                                                 std::int32_t height,
                                                 const std::uint8_t* pixels,
                                                 std::int32_t stride);
  // Refills the existing bitmap in place; its size stays.
  std::expected<void, std::string> copy_into_bitmap(const std::uint8_t* pixels,
                                                    std::int32_t stride);
  std::expected<void, std::string> resize(std::int32_t width, std::int32_t height);
  // Clears the target to opaque black and draws `source` of the bitmap into `dest`.
  std::expected<void, std::string> draw(RenderRect source, RenderRect dest);

  bool has_bitmap() const;

private:
  struct Resources;
  explicit XRenderTarget(std::unique_ptr<Resources> resources);

  std::unique_ptr<Resources> resources_;
};

using XRenderTargetPtr = std::unique_ptr<XRenderTarget>;

// Test seam: while set, every XRender call fails with "forced XRender failure".
void force_xrender_failure(bool on);

}  // namespace velmora::window_surface
