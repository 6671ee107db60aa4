// The GDI stand-ins over Xlib: bitmaps are XImages (shared memory when the server offers
// MIT-SHM), drawing into them is pixman, copies to the window are (Shm)PutImage followed by a
// round trip so the image may be reused and a refused request is seen.
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <pixman.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/window_surface/gdi_surface.h"
#include "platform/window_surface/gdi_x11_display.h"

namespace velmora::window_surface::gdi {

class WindowDc {
public:
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
};

class MemoryDc {
public:
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool uses_shm = false;
  pixman_image_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

namespace {

bool is_bgrx_visual(const Visual* visual, int depth) {
  return visual != nullptr && visual->c_class == TrueColor && (depth == 24 || depth == 32) &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

void destroy_image(MemoryDc& dc) {
  if (dc.image == nullptr) {
    return;
  }
  if (dc.uses_shm) {
    XShmDetach(dc.display, &dc.shm);
    XSync(dc.display, False);
    dc.image->data = nullptr;
    XDestroyImage(dc.image);
    shmdt(dc.shm.shmaddr);
  } else {
    XDestroyImage(dc.image);  // frees the pixel memory too
  }
  dc.image = nullptr;
}

// A shared-memory image, or none when the extension or the segment is unavailable.
bool make_shm_image(MemoryDc& dc, const WindowDc& window) {
  if (XShmQueryExtension(window.display) == False) {
    return false;
  }
  XImage* image = XShmCreateImage(window.display, window.visual, window.depth, ZPixmap, nullptr,
                                  &dc.shm, dc.width, dc.height);
  if (image == nullptr) {
    return false;
  }
  if (image->bits_per_pixel != 32) {
    XDestroyImage(image);
    return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * dc.height;
  dc.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (dc.shm.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  void* address = shmat(dc.shm.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(dc.shm.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  dc.shm.shmaddr = static_cast<char*>(address);
  dc.shm.readOnly = False;
  image->data = dc.shm.shmaddr;
  detail::XErrorTrap trap(window.display);
  XShmAttach(window.display, &dc.shm);
  bool attached = trap.check().empty();
  // The segment goes away with its last user; the server holds it from here.
  shmctl(dc.shm.shmid, IPC_RMID, nullptr);
  if (!attached) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(dc.shm.shmaddr);
    return false;
  }
  dc.image = image;
  dc.uses_shm = true;
  return true;
}

bool make_plain_image(MemoryDc& dc, const WindowDc& window) {
  const std::size_t bytes = static_cast<std::size_t>(dc.width) * 4 * dc.height;
  auto* data = static_cast<char*>(std::calloc(bytes, 1));
  if (data == nullptr) {
    return false;
  }
  XImage* image = XCreateImage(window.display, window.visual, window.depth, ZPixmap, 0, data,
                               dc.width, dc.height, 32, dc.width * 4);
  if (image == nullptr || image->bits_per_pixel != 32) {
    if (image != nullptr) {
      XDestroyImage(image);
    } else {
      std::free(data);
    }
    return false;
  }
  dc.image = image;
  return true;
}

pixman_image_t* wrap_image(XImage* image, std::int32_t width, std::int32_t height) {
  return pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height,
                                  reinterpret_cast<std::uint32_t*>(image->data),
                                  image->bytes_per_line);
}

// Scales `source` (whole) onto dst of `target` with the filter; PAD keeps edges from
// blending with transparent black.
void scale_into(pixman_image_t* target,
                pixman_image_t* source,
                double src_x,
                double src_width,
                double src_height,
                Rect dst,
                pixman_filter_t filter) {
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  transform.matrix[0][0] = pixman_double_to_fixed(src_width / dst.width);
  transform.matrix[0][2] = pixman_double_to_fixed(src_x);
  transform.matrix[1][1] = pixman_double_to_fixed(src_height / dst.height);
  pixman_image_set_transform(source, &transform);
  pixman_image_set_filter(source, filter, nullptr, 0);
  pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, dst.x, dst.y,
                           dst.width, dst.height);
}

bool put_image(WindowDc& target, XImage* image, bool uses_shm, int width, int height) {
  detail::XErrorTrap trap(target.display);
  if (uses_shm) {
    XShmPutImage(target.display, target.window, target.gc, image, 0, 0, 0, 0, width, height, False);
  } else {
    XPutImage(target.display, target.window, target.gc, image, 0, 0, 0, 0, width, height);
  }
  return trap.check().empty();
}

}  // namespace

void WindowDcDeleter::operator()(WindowDc* dc) const {
  if (dc->gc != nullptr) {
    XFreeGC(dc->display, dc->gc);
  }
  delete dc;
}

void MemoryDcDeleter::operator()(MemoryDc* dc) const {
  if (dc->pixels != nullptr) {
    pixman_image_unref(dc->pixels);
  }
  destroy_image(*dc);
  delete dc;
}

WindowDcPtr get_dc(WindowHandle window) {
  Display* display = detail::drawing_display();
  if (display == nullptr || window == 0) {
    return nullptr;
  }
  XWindowAttributes attributes{};
  detail::XErrorTrap trap(display);
  Status got = XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
  if (got == 0 || !trap.check().empty()) {
    return nullptr;
  }
  WindowDcPtr dc(new WindowDc);
  dc->display = display;
  dc->window = static_cast<Window>(window);
  dc->visual = attributes.visual;
  dc->depth = attributes.depth;
  dc->gc = XCreateGC(display, dc->window, 0, nullptr);
  if (dc->gc == nullptr) {
    return nullptr;
  }
  return dc;
}

WindowHandle window_of(const WindowDc& dc) {
  return dc.window;
}

MemoryDcPtr create_compatible_dc(const WindowDc& window, std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || !is_bgrx_visual(window.visual, window.depth)) {
    return nullptr;
  }
  MemoryDcPtr dc(new MemoryDc);
  dc->display = window.display;
  dc->width = width;
  dc->height = height;
  if (!make_shm_image(*dc, window) && !make_plain_image(*dc, window)) {
    return nullptr;
  }
  dc->pixels = wrap_image(dc->image, width, height);
  if (dc->pixels == nullptr) {
    return nullptr;
  }
  return dc;
}

std::int32_t width_of(const MemoryDc& dc) {
  return dc.width;
}

std::int32_t height_of(const MemoryDc& dc) {
  return dc.height;
}

void fill_black(MemoryDc& dc) {
  std::memset(dc.image->data, 0, static_cast<std::size_t>(dc.image->bytes_per_line) * dc.height);
}

int stretch_dib_bits(MemoryDc& dc,
                     Rect dst,
                     std::int32_t src_x,
                     std::int32_t src_width,
                     std::int32_t src_height,
                     std::int32_t source_width,
                     const std::uint8_t* rows,
                     StretchMode mode) {
  if (rows == nullptr || dst.width < 1 || dst.height < 1 || src_width < 1 || src_height < 1 ||
      source_width < 1 || src_x < 0 || src_x + src_width > source_width) {
    return 0;
  }
  // pixman only reads a source image; the cast is for its one constructor.
  pixman_image_t* source = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, source_width, src_height,
      const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(rows)), source_width * 4);
  if (source == nullptr) {
    return 0;
  }
  scale_into(dc.pixels, source, src_x, src_width, src_height, dst,
             mode == StretchMode::halftone ? PIXMAN_FILTER_GOOD : PIXMAN_FILTER_NEAREST);
  pixman_image_unref(source);
  return src_height;
}

bool bit_blt(WindowDc& target, const MemoryDc& source) {
  return put_image(target, source.image, source.uses_shm, source.width, source.height);
}

bool stretch_blt(WindowDc& target,
                 const MemoryDc& source,
                 std::int32_t width,
                 std::int32_t height) {
  if (width == source.width && height == source.height) {
    return bit_blt(target, source);
  }
  if (width < 1 || height < 1) {
    return false;
  }
  MemoryDc scaled;
  scaled.display = target.display;
  scaled.width = width;
  scaled.height = height;
  if (!make_plain_image(scaled, target)) {
    return false;
  }
  scaled.pixels = wrap_image(scaled.image, width, height);
  bool drawn = false;
  if (scaled.pixels != nullptr) {
    pixman_image_t* from = pixman_image_ref(source.pixels);
    // The source image's transform is ours to set: only this thread holds the surface now.
    scale_into(scaled.pixels, from, 0, source.width, source.height, {0, 0, width, height},
               PIXMAN_FILTER_NEAREST);
    pixman_image_set_transform(from, nullptr);
    pixman_image_unref(from);
    drawn = put_image(target, scaled.image, false, width, height);
    pixman_image_unref(scaled.pixels);
  }
  destroy_image(scaled);
  return drawn;
}

ColorRef get_pixel(WindowDc& dc, std::int32_t x, std::int32_t y) {
  detail::XErrorTrap trap(dc.display);
  XImage* image = XGetImage(dc.display, dc.window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!trap.check().empty() || image == nullptr) {
    if (image != nullptr) {
      XDestroyImage(image);
    }
    return kInvalidColor;
  }
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const auto r = static_cast<ColorRef>((pixel >> 16) & 0xff);
  const auto g = static_cast<ColorRef>((pixel >> 8) & 0xff);
  const auto b = static_cast<ColorRef>(pixel & 0xff);
  return r | (g << 8) | (b << 16);
}

void gdi_flush() {
  if (Display* display = detail::drawing_display(); display != nullptr) {
    XFlush(display);
  }
}

}  // namespace velmora::window_surface::gdi
