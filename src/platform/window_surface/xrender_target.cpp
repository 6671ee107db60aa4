// XRender drawing for the URL presenter on the drawing layers' X connection.
#include "platform/window_surface/xrender_target.h"

#include <atomic>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include "platform/window_surface/gdi_x11_display.h"

namespace velmora::window_surface {

namespace {

std::atomic<bool> g_force_failure{false};

std::unexpected<std::string> forced() {
  return std::unexpected<std::string>("forced XRender failure");
}

std::expected<void, std::string> checked(detail::XErrorTrap& trap) {
  if (std::string error = trap.check(); !error.empty()) {
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

struct XRenderTarget::Resources {
  Display* display = nullptr;
  Window window = 0;
  Picture target = 0;
  Pixmap bitmap = 0;
  Picture bitmap_picture = 0;
  GC bitmap_gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  std::int32_t bitmap_width = 0;
  std::int32_t bitmap_height = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  void release_bitmap() {
    if (bitmap_picture != 0) {
      XRenderFreePicture(display, bitmap_picture);
    }
    if (bitmap_gc != nullptr) {
      XFreeGC(display, bitmap_gc);
    }
    if (bitmap != 0) {
      XFreePixmap(display, bitmap);
    }
    bitmap_picture = 0;
    bitmap_gc = nullptr;
    bitmap = 0;
    bitmap_width = 0;
    bitmap_height = 0;
  }

  // XPutImage of caller-owned rows; the image header borrows them.
  void put_rows(const std::uint8_t* pixels, std::int32_t stride) {
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0,
                                 const_cast<char*>(reinterpret_cast<const char*>(pixels)),
                                 bitmap_width, bitmap_height, 32, stride);
    if (image == nullptr) {
      return;
    }
    XPutImage(display, bitmap, bitmap_gc, image, 0, 0, 0, 0, bitmap_width, bitmap_height);
    image->data = nullptr;
    XDestroyImage(image);
  }
};

XRenderTarget::XRenderTarget(std::unique_ptr<Resources> resources)
    : resources_(std::move(resources)) {
}

XRenderTarget::~XRenderTarget() {
  Resources& r = *resources_;
  r.release_bitmap();
  if (r.target != 0) {
    XRenderFreePicture(r.display, r.target);
  }
  XFlush(r.display);
}

std::expected<std::unique_ptr<XRenderTarget>, std::string>
XRenderTarget::create(std::uint64_t window, std::int32_t width, std::int32_t height) {
  if (g_force_failure) {
    return forced();
  }
  Display* display = detail::drawing_display();
  if (display == nullptr) {
    return std::unexpected("no X display");
  }
  int event_base = 0;
  int error_base = 0;
  if (XRenderQueryExtension(display, &event_base, &error_base) == False) {
    return std::unexpected("XRender is not available");
  }
  detail::XErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, static_cast<Window>(window), &attributes) == 0) {
    auto error = trap.check();
    return std::unexpected(error.empty() ? "no such window" : error);
  }
  XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
  if (format == nullptr || attributes.depth != 24) {
    return std::unexpected("window is not 24-bit true colour");
  }
  auto resources = std::make_unique<Resources>();
  resources->display = display;
  resources->window = static_cast<Window>(window);
  resources->visual = attributes.visual;
  resources->depth = attributes.depth;
  resources->width = width;
  resources->height = height;
  resources->target = XRenderCreatePicture(display, resources->window, format, 0, nullptr);
  std::unique_ptr<XRenderTarget> target(new XRenderTarget(std::move(resources)));
  if (auto ok = checked(trap); !ok) {
    target->resources_->target = 0;  // refused by the server: nothing to free
    return std::unexpected(ok.error());
  }
  return target;
}

std::expected<void, std::string> XRenderTarget::create_bitmap(std::int32_t width,
                                                              std::int32_t height,
                                                              const std::uint8_t* pixels,
                                                              std::int32_t stride) {
  if (g_force_failure) {
    return forced();
  }
  Resources& r = *resources_;
  detail::XErrorTrap trap(r.display);
  r.release_bitmap();
  r.bitmap = XCreatePixmap(r.display, r.window, width, height, r.depth);
  r.bitmap_gc = XCreateGC(r.display, r.bitmap, 0, nullptr);
  r.bitmap_width = width;
  r.bitmap_height = height;
  XRenderPictureAttributes attributes{};
  attributes.repeat = RepeatPad;
  r.bitmap_picture = XRenderCreatePicture(r.display, r.bitmap,
                                          XRenderFindStandardFormat(r.display, PictStandardRGB24),
                                          CPRepeat, &attributes);
  XRenderSetPictureFilter(r.display, r.bitmap_picture, FilterBilinear, nullptr, 0);
  r.put_rows(pixels, stride);
  auto ok = checked(trap);
  if (!ok) {
    r.release_bitmap();
  }
  return ok;
}

std::expected<void, std::string> XRenderTarget::copy_into_bitmap(const std::uint8_t* pixels,
                                                                 std::int32_t stride) {
  if (g_force_failure) {
    return forced();
  }
  Resources& r = *resources_;
  detail::XErrorTrap trap(r.display);
  r.put_rows(pixels, stride);
  return checked(trap);
}

std::expected<void, std::string> XRenderTarget::resize(std::int32_t width, std::int32_t height) {
  if (g_force_failure) {
    return forced();
  }
  // A window Picture follows the window's size by itself; only the drawing size is kept.
  resources_->width = width;
  resources_->height = height;
  return {};
}

std::expected<void, std::string> XRenderTarget::draw(RenderRect source, RenderRect dest) {
  if (g_force_failure) {
    return forced();
  }
  Resources& r = *resources_;
  detail::XErrorTrap trap(r.display);
  const XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(r.display, PictOpSrc, r.target, &black, 0, 0, static_cast<unsigned>(r.width),
                       static_cast<unsigned>(r.height));
  if (r.bitmap_picture != 0 && dest.width > 0 && dest.height > 0) {
    XTransform transform{};
    transform.matrix[0][0] = XDoubleToFixed(static_cast<double>(source.width) / dest.width);
    transform.matrix[0][2] = XDoubleToFixed(source.x);
    transform.matrix[1][1] = XDoubleToFixed(static_cast<double>(source.height) / dest.height);
    transform.matrix[1][2] = XDoubleToFixed(source.y);
    transform.matrix[2][2] = XDoubleToFixed(1.0);
    XRenderSetPictureTransform(r.display, r.bitmap_picture, &transform);
    XRenderComposite(r.display, PictOpSrc, r.bitmap_picture, 0, r.target, 0, 0, 0, 0, dest.x,
                     dest.y, static_cast<unsigned>(dest.width), static_cast<unsigned>(dest.height));
  }
  return checked(trap);
}

bool XRenderTarget::has_bitmap() const {
  return resources_->bitmap != 0;
}

void force_xrender_failure(bool on) {
  g_force_failure = on;
}

}  // namespace velmora::window_surface
