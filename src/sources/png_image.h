// RGBA pictures as PNG bytes, and the thumbnail scale.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/capture/capture.h"

namespace velmora::sources {

// The PNG file's bytes, or libpng's failure text.
std::expected<std::string, std::string> encode_png(const capture::Image& image);

// Scaled to fit within bound x bound with its aspect kept (a smaller picture grows); each side
// rounded, at least 1.
capture::Image fit_within(const capture::Image& image, std::uint32_t bound);

}  // namespace velmora::sources
