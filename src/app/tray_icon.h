// The tray icon's images: the embedded PNG decoded to RGBA and its grey variant, shown while the
// media server is stopped.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/shell/shell.h"

namespace velmora::app {

// The embedded 32 x 32 RGBA PNG.
std::span<const std::uint8_t> tray_icon_png();

// Decodes a PNG into 8-bit RGBA samples.
std::expected<shell::Image, std::string> decode_png_rgba(std::span<const std::uint8_t> png);

// Per pixel: L = 0.299 R + 0.587 G + 0.114 B in 32-bit float; V = 80 when L > 230, else 220;
// the result is (V, V, V, A) with alpha kept.
shell::Image make_grey_icon(const shell::Image& icon);

}  // namespace velmora::app
