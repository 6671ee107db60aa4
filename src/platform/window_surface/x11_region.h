// Window regions as GDI builds them (CreateRectRgn, CreateRoundRectRgn, CombineRgn with
// RGN_DIFF), kept as y-x bands so they feed XShape's rectangle lists directly. Pure values.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::window_surface {

// 64-bit coordinates: holes may reach the 32-bit limit and one past it.
struct RegionSpan {
  std::int64_t left = 0;   // first pixel
  std::int64_t right = 0;  // one past the last

  friend bool operator==(const RegionSpan&, const RegionSpan&) = default;
};

struct RegionBand {
  std::int64_t top = 0;
  std::int64_t bottom = 0;        // one past the last row
  std::vector<RegionSpan> spans;  // sorted, disjoint, never touching

  friend bool operator==(const RegionBand&, const RegionBand&) = default;
};

struct RegionRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

class Region {
public:
  Region() = default;

  // CreateRectRgn: the pixels left <= x < right, top <= y < bottom (corners in either order).
  static Region
  rectangle(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);

  // CreateRoundRectRgn: like GDI it leaves out the right column and the bottom row of the
  // box, with elliptic corners ellipse_width x ellipse_height (each at most the box's side).
  // Only the part inside `within` is built, so a box reaching the 32-bit limit stays small.
  static Region round_rectangle(std::int64_t left,
                                std::int64_t top,
                                std::int64_t right,
                                std::int64_t bottom,
                                std::int64_t ellipse_width,
                                std::int64_t ellipse_height,
                                const RegionRect& within);

  // CombineRgn with RGN_DIFF: this minus `hole`.
  Region subtract(const Region& hole) const;

  bool contains(std::int64_t x, std::int64_t y) const;

  bool empty() const { return bands_.empty(); }

  const std::vector<RegionBand>& bands() const { return bands_; }

  // In y-x band order (XShape's YXBanded).
  std::vector<RegionRect> rectangles() const;

  friend bool operator==(const Region&, const Region&) = default;

private:
  // Appends a band, joining it to the last one when it continues it with the same spans.
  void push_band(std::int64_t top, std::int64_t bottom, std::vector<RegionSpan> spans);

  std::vector<RegionBand> bands_;
};

}  // namespace velmora::window_surface
