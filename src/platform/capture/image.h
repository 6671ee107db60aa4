// Resizing RGBA pictures, for icons and thumbnails. Pure; any thread.
#pragma once

#include <cstdint>

#include "platform/capture/capture.h"

namespace velmora::capture {

// Each output pixel is the mean of the source pixels under it (at least one): a box filter when
// shrinking, the nearest pixel when growing. A picture without pixels comes back unchanged.
Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace velmora::capture
