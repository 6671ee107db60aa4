// Band arithmetic for the surface's window region; the rounded corners follow the ellipse
// through pixel centres.
#include "platform/window_surface/x11_region.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::window_surface {

namespace {

std::vector<RegionSpan> subtract_spans(const std::vector<RegionSpan>& from,
                                       const std::vector<RegionSpan>& holes) {
  std::vector<RegionSpan> out;
  std::size_t h = 0;
  for (const auto& span : from) {
    std::int64_t left = span.left;
    while (h < holes.size() && holes[h].right <= left) {
      ++h;
    }
    std::size_t k = h;
    while (k < holes.size() && holes[k].left < span.right) {
      if (holes[k].left > left) {
        out.push_back({left, holes[k].left});
      }
      left = std::max(left, holes[k].right);
      ++k;
    }
    if (left < span.right) {
      out.push_back({left, span.right});
    }
  }
  return out;
}

// The band of `region` that covers row y, or null.
const RegionBand* band_at(const std::vector<RegionBand>& bands, std::int64_t y) {
  auto it = std::upper_bound(bands.begin(), bands.end(), y,
                             [](std::int64_t row, const RegionBand& b) { return row < b.bottom; });
  if (it == bands.end() || it->top > y) {
    return nullptr;
  }
  return &*it;
}

}  // namespace

void Region::push_band(std::int64_t top, std::int64_t bottom, std::vector<RegionSpan> spans) {
  if (bottom <= top || spans.empty()) {
    return;
  }
  if (!bands_.empty() && bands_.back().bottom == top && bands_.back().spans == spans) {
    bands_.back().bottom = bottom;
    return;
  }
  bands_.push_back({top, bottom, std::move(spans)});
}

Region
Region::rectangle(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  if (left > right) {
    std::swap(left, right);
  }
  if (top > bottom) {
    std::swap(top, bottom);
  }
  Region region;
  if (left < right) {
    region.push_band(top, bottom, {{left, right}});
  }
  return region;
}

Region Region::round_rectangle(std::int64_t left,
                               std::int64_t top,
                               std::int64_t right,
                               std::int64_t bottom,
                               std::int64_t ellipse_width,
                               std::int64_t ellipse_height,
                               const RegionRect& within) {
  if (left > right) {
    std::swap(left, right);
  }
  if (top > bottom) {
    std::swap(top, bottom);
  }
  const std::int64_t width = right - 1 - left;
  const std::int64_t height = bottom - 1 - top;
  Region region;
  if (width <= 0 || height <= 0) {
    return region;
  }
  const std::int64_t ew = std::clamp<std::int64_t>(ellipse_width, 0, width);
  const std::int64_t eh = std::clamp<std::int64_t>(ellipse_height, 0, height);
  const std::int64_t clip_left = std::max(left, within.x);
  const std::int64_t clip_right = std::min(left + width, within.x + within.width);
  const std::int64_t clip_top = std::max(top, within.y);
  const std::int64_t clip_bottom = std::min(top + height, within.y + within.height);
  if (clip_left >= clip_right || clip_top >= clip_bottom) {
    return region;
  }
  auto clipped = [&](std::int64_t from, std::int64_t to) -> std::vector<RegionSpan> {
    from = std::max(from, clip_left);
    to = std::min(to, clip_right);
    if (from >= to) {
      return {};
    }
    return {{from, to}};
  };
  if (ew < 2 || eh < 2) {
    region.push_band(clip_top, clip_bottom, clipped(left, left + width));
    return region;
  }
  const double a = static_cast<double>(ew) / 2.0;
  const double b = static_cast<double>(eh) / 2.0;
  const auto corner_rows = static_cast<std::int64_t>(std::ceil(b));
  const std::int64_t top_end = std::min(height, corner_rows);
  const std::int64_t bottom_start = std::max(top_end, height - corner_rows);
  auto row = [&](std::int64_t y) {  // y relative to the box
    const double centre = static_cast<double>(y) + 0.5;
    double dy = 0.0;
    if (centre < b) {
      dy = b - centre;
    } else if (centre > static_cast<double>(height) - b) {
      dy = centre - (static_cast<double>(height) - b);
    }
    std::int64_t inset = 0;
    if (dy > 0.0) {
      const double t = dy / b;
      const double dx = a * std::sqrt(std::max(0.0, 1.0 - t * t));
      inset = static_cast<std::int64_t>(std::ceil(a - dx - 0.5));
      inset = std::clamp<std::int64_t>(inset, 0, (width + 1) / 2);
    }
    region.push_band(top + y, top + y + 1, clipped(left + inset, left + width - inset));
  };
  for (std::int64_t y = std::max<std::int64_t>(0, clip_top - top);
       y < std::min(top_end, clip_bottom - top); ++y) {
    row(y);
  }
  region.push_band(std::max(top + top_end, clip_top), std::min(top + bottom_start, clip_bottom),
                   clipped(left, left + width));
  for (std::int64_t y = std::max(bottom_start, clip_top - top);
       y < std::min(height, clip_bottom - top); ++y) {
    row(y);
  }
  return region;
}

Region Region::subtract(const Region& hole) const {
  std::vector<std::int64_t> edges;
  for (const auto& band : bands_) {
    edges.push_back(band.top);
    edges.push_back(band.bottom);
  }
  for (const auto& band : hole.bands_) {
    edges.push_back(band.top);
    edges.push_back(band.bottom);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  Region out;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const RegionBand* mine = band_at(bands_, edges[i]);
    if (mine == nullptr) {
      continue;
    }
    const RegionBand* cut = band_at(hole.bands_, edges[i]);
    out.push_band(edges[i], edges[i + 1],
                  cut == nullptr ? mine->spans : subtract_spans(mine->spans, cut->spans));
  }
  return out;
}

bool Region::contains(std::int64_t x, std::int64_t y) const {
  const RegionBand* band = band_at(bands_, y);
  if (band == nullptr) {
    return false;
  }
  return std::any_of(band->spans.begin(), band->spans.end(),
                     [x](const RegionSpan& s) { return s.left <= x && x < s.right; });
}

std::vector<RegionRect> Region::rectangles() const {
  std::vector<RegionRect> out;
  for (const auto& band : bands_) {
    for (const auto& span : band.spans) {
      out.push_back({span.left, band.top, span.right - span.left, band.bottom - band.top});
    }
  }
  return out;
}

}  // namespace velmora::window_surface
