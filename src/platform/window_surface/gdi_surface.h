// GDI stand-ins for the frame presenter, over Xlib on the drawing layers' own connection: a
// window DC (GetDC), a memory DC holding a bitmap of the target size (an XImage, MIT-SHM when
// the server offers it), BLACKNESS, StretchDIBits (a pixman scale), BitBlt, StretchBlt and
// GetPixel. Window handles are X window ids. Any thread; one DC is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

namespace velmora::window_surface::gdi {

using WindowHandle = std::uint64_t;

// A colour as GetPixel answers it: 0x00BBGGRR.
using ColorRef = std::uint32_t;
inline constexpr ColorRef kInvalidColor = 0xFFFFFFFF;

enum class StretchMode { color_on_color, halftone };

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class WindowDc;
class MemoryDc;

struct WindowDcDeleter {
  void operator()(WindowDc* dc) const;  // ReleaseDC
};

struct MemoryDcDeleter {
  void operator()(MemoryDc* dc) const;  // select the old bitmap back, DeleteObject, DeleteDC
};

using WindowDcPtr = std::unique_ptr<WindowDc, WindowDcDeleter>;
using MemoryDcPtr = std::unique_ptr<MemoryDc, MemoryDcDeleter>;

// GetDC: null when there is no display or the window does not exist.
WindowDcPtr get_dc(WindowHandle window);

WindowHandle window_of(const WindowDc& dc);

// CreateCompatibleDC with a compatible bitmap of width x height selected into it; null when
// the window's visual is not 24-bit true colour or the image cannot be made.
MemoryDcPtr create_compatible_dc(const WindowDc& dc, std::int32_t width, std::int32_t height);

std::int32_t width_of(const MemoryDc& dc);
std::int32_t height_of(const MemoryDc& dc);

// PatBlt with BLACKNESS over the whole bitmap.
void fill_black(MemoryDc& dc);

// StretchDIBits of top-down 32-bit BGRX rows `source_width` pixels wide (no padding): the
// rectangle src_x, 0, src_width, src_height of those rows onto `dst`, clipped to the bitmap.
// Answers the number of source rows drawn, 0 when nothing was drawn.
int stretch_dib_bits(MemoryDc& dc,
                     Rect dst,
                     std::int32_t src_x,
                     std::int32_t src_width,
                     std::int32_t src_height,
                     std::int32_t source_width,
                     const std::uint8_t* rows,
                     StretchMode mode);

// BitBlt of the whole bitmap to the window at 0,0; true when the server drew it.
bool bit_blt(WindowDc& target, const MemoryDc& source);

// StretchBlt (COLORONCOLOR) of the whole bitmap onto 0, 0, width, height of the window.
bool stretch_blt(WindowDc& target, const MemoryDc& source, std::int32_t width, std::int32_t height);

// The window's pixel at x, y; kInvalidColor when it cannot be read.
ColorRef get_pixel(WindowDc& dc, std::int32_t x, std::int32_t y);

// GdiFlush: sends what is buffered.
void gdi_flush();

}  // namespace velmora::window_surface::gdi
