// Paints the clock code on the X display DISPLAY names, over a window covering the whole
// screen, at a fixed rate: each frame shows its own sequence number and the CLOCK_MONOTONIC
// time read just before it was drawn, and the server has drawn it before the next tick is
// awaited. A tick that comes late is painted late with its own time, never made up later, so a
// loaded machine shows fewer frames, never older ones. Bars move across the lower half, so an
// encoder has motion to code. Prints "PAINTING <window>" once the first frame is on the screen,
// and a JSON summary when SIGTERM or SIGINT ends it.
//   velmora_glass_painter [--fps=N] [--motion=bars|none] [--cell=PX] [--x=PX] [--y=PX]
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

#include "glass/clock_code.h"

namespace {

using velmora::glass::ClockStamp;
using velmora::glass::CodeLayout;

volatile std::sig_atomic_t stopping = 0;

void on_stop(int) {
  stopping = 1;
}

struct Options {
  int fps = 30;
  bool motion = true;
  CodeLayout layout;
};

int int_after(std::string_view arg, std::string_view prefix) {
  return std::atoi(std::string(arg.substr(prefix.size())).c_str());
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--fps=")) {
      o.fps = int_after(arg, "--fps=");
    } else if (arg == "--motion=none") {
      o.motion = false;
    } else if (arg.starts_with("--cell=")) {
      o.layout.cell = int_after(arg, "--cell=");
    } else if (arg.starts_with("--x=")) {
      o.layout.x = int_after(arg, "--x=");
    } else if (arg.starts_with("--y=")) {
      o.layout.y = int_after(arg, "--y=");
    }
  }
  if (o.fps <= 0) {
    o.fps = 30;
  }
  return o;
}

constexpr std::uint32_t kField = 0x303030;
constexpr std::uint32_t kBarColour = 0xc0a040;
constexpr int kBars = 6;
constexpr int kBarWidth = 64;
constexpr int kBarStep = 8;

class Painter {
public:
  bool open(const Options& options) {
    options_ = options;
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      std::fprintf(stderr, "painter: no X display\n");
      return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    width_ = screen->width_in_pixels;
    height_ = screen->height_in_pixels;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {kField, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width_,
                      height_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    for (auto [gc, colour] : {std::pair{&black_, 0x000000u}, std::pair{&white_, 0xffffffu},
                              std::pair{&field_, kField}, std::pair{&bar_, kBarColour}}) {
      *gc = xcb_generate_id(connection_);
      xcb_create_gc(connection_, *gc, window_, XCB_GC_FOREGROUND, &colour);
    }
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(event);
      if (mapped) {
        return true;
      }
    }
    return false;
  }

  ~Painter() {
    if (connection_ != nullptr) {
      xcb_disconnect(connection_);
    }
  }

  std::uint32_t window() const { return window_; }

  // Draws frame `stamp` and waits until the server has drawn it.
  void paint(const ClockStamp& stamp) {
    if (options_.motion) {
      move_bars(stamp.seq);
    }
    const auto cells = velmora::glass::encode_stamp(stamp);
    std::vector<xcb_rectangle_t> ones;
    std::vector<xcb_rectangle_t> zeros;
    const auto& l = options_.layout;
    for (int i = 0; i < velmora::glass::kCodeCells; ++i) {
      const xcb_rectangle_t r{
          static_cast<std::int16_t>(l.x + (i % velmora::glass::kCodeColumns) * l.cell),
          static_cast<std::int16_t>(l.y + (i / velmora::glass::kCodeColumns) * l.cell),
          static_cast<std::uint16_t>(l.cell), static_cast<std::uint16_t>(l.cell)};
      (cells[static_cast<std::size_t>(i)] ? ones : zeros).push_back(r);
    }
    xcb_poly_fill_rectangle(connection_, window_, white_, static_cast<std::uint32_t>(ones.size()),
                            ones.data());
    xcb_poly_fill_rectangle(connection_, window_, black_, static_cast<std::uint32_t>(zeros.size()),
                            zeros.data());
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

private:
  // The bars of frame `n` in place of those of the frame before.
  void move_bars(std::uint32_t n) {
    const auto top = static_cast<std::int16_t>(height_ / 2);
    const auto tall = static_cast<std::uint16_t>(height_ - height_ / 2);
    const int span = width_ + kBarWidth;
    auto bars_at = [&](std::uint32_t frame) {
      std::vector<xcb_rectangle_t> bars;
      for (int b = 0; b < kBars; ++b) {
        const int x =
            static_cast<int>((frame * kBarStep + static_cast<std::uint32_t>(b * span / kBars)) %
                             static_cast<std::uint32_t>(span)) -
            kBarWidth;
        bars.push_back({static_cast<std::int16_t>(x), top, kBarWidth, tall});
      }
      return bars;
    };
    if (drawn_bars_) {
      const auto old = bars_at(last_bars_);
      xcb_poly_fill_rectangle(connection_, window_, field_, kBars, old.data());
    }
    const auto now = bars_at(n);
    xcb_poly_fill_rectangle(connection_, window_, bar_, kBars, now.data());
    last_bars_ = n;
    drawn_bars_ = true;
  }

  Options options_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t black_ = 0, white_ = 0, field_ = 0, bar_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::uint32_t last_bars_ = 0;
  bool drawn_bars_ = false;
};

timespec as_timespec(std::uint64_t us) {
  return {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  struct sigaction stop {};

  stop.sa_handler = on_stop;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  Painter painter;
  if (!painter.open(options)) {
    return 1;
  }
  const std::uint64_t period_us = 1'000'000 / static_cast<std::uint64_t>(options.fps);
  std::uint64_t painted = 0;
  std::uint64_t late = 0;
  std::uint64_t skipped = 0;
  std::uint64_t longest_paint_us = 0;
  std::uint64_t tick = velmora::glass::monotonic_us();
  while (stopping == 0) {
    const std::uint64_t now = velmora::glass::monotonic_us();
    late += now > tick + period_us / 2 ? 1 : 0;
    painter.paint({static_cast<std::uint32_t>(painted), now});
    const std::uint64_t done = velmora::glass::monotonic_us();
    longest_paint_us = std::max(longest_paint_us, done - now);
    if (painted++ == 0) {
      std::printf("PAINTING %u\n", painter.window());
      std::fflush(stdout);
    }
    tick += period_us;
    if (tick <= done) {
      const std::uint64_t behind = (done - tick) / period_us + 1;
      skipped += behind;
      tick += behind * period_us;
    }
    const timespec at = as_timespec(tick);
    while (stopping == 0 && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
  }
  std::printf("{\"painted\":%llu,\"late\":%llu,\"skipped_ticks\":%llu,\"longest_paint_us\":%llu}\n",
              static_cast<unsigned long long>(painted), static_cast<unsigned long long>(late),
              static_cast<unsigned long long>(skipped),
              static_cast<unsigned long long>(longest_paint_us));
  return 0;
}
