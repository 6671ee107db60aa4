// PNG decoding (libpng's simplified API) and the grey variant of the tray icon.
#include "app/tray_icon.h"

#include <png.h>

namespace velmora::app {

std::expected<shell::Image, std::string> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return std::unexpected(std::string("failed to load icon: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  shell::Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("failed to load icon: " + message);
  }
  return out;
}

shell::Image make_grey_icon(const shell::Image& icon) {
  shell::Image grey = icon;
  for (std::size_t i = 0; i + 3 < grey.rgba.size(); i += 4) {
    float l = 0.299f * static_cast<float>(icon.rgba[i]) +
              0.587f * static_cast<float>(icon.rgba[i + 1]) +
              0.114f * static_cast<float>(icon.rgba[i + 2]);
    std::uint8_t v = l > 230.0f ? 80 : 220;
    grey.rgba[i] = v;
    grey.rgba[i + 1] = v;
    grey.rgba[i + 2] = v;
  }
  return grey;
}

}  // namespace velmora::app
