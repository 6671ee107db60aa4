// libpng's own API with a memory writer; its errors come back through setjmp, so nothing with a
// destructor is made after the jump point.
#include "sources/png_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <vector>

#include <png.h>

#include "platform/capture/image.h"

namespace velmora::sources {

namespace {

struct PngWrite {
  std::string bytes;
  std::string error;
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngWrite*>(png_get_io_ptr(png));
  out->bytes.append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp /*png*/) {
}

[[noreturn]] void fail(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngWrite*>(png_get_error_ptr(png));
  out->error = message != nullptr ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void ignore_warning(png_structp /*png*/, png_const_charp /*message*/) {
}

}  // namespace

std::expected<std::string, std::string> encode_png(const capture::Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected(std::string("Invalid image dimensions for PNG encoding"));
  }
  PngWrite out;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // libpng only reads the rows it is given.
    rows[y] =
        const_cast<png_bytep>(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, fail, ignore_warning);
  if (png == nullptr) {
    return std::unexpected(std::string("PNG encoder could not be created"));
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("PNG encoder could not be created"));
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(out.error);
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  // Thumbnails and icons are small and made on demand: speed over size.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes);
}

capture::Image fit_within(const capture::Image& image, std::uint32_t bound) {
  if (image.width == 0 || image.height == 0) {
    return image;
  }
  const double scale =
      std::min(static_cast<double>(bound) / image.width, static_cast<double>(bound) / image.height);
  const auto side = [scale](std::uint32_t length) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(length * scale)));
  };
  return capture::resize_image(image, side(image.width), side(image.height));
}

}  // namespace velmora::sources
