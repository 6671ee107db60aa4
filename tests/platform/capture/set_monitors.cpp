// Test helper: defines RandR monitors on the X display named by DISPLAY and leaves them there.
//   set_monitors [--without-output] NAME[*]=WIDTHxHEIGHT+X+Y ...
// A "*" after the name makes that monitor the primary one.
// The first monitor takes over the screen's first output, so the server's own monitor for that
// output gives way; the others, and all of them with --without-output (for adding monitors
// beside earlier ones), have no output. RetainPermanent keeps them after the helper
// disconnects; a server reset (Xvfb resets when its last client leaves) still drops them.
#include <cstdio>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "set_monitors: cannot open X display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  if (resources == nullptr || resources->noutput == 0) {
    std::fprintf(stderr, "set_monitors: the screen has no RandR output\n");
    return 1;
  }
  int first = 1;
  const bool without_output = argc > 1 && std::string(argv[1]) == "--without-output";
  if (without_output) {
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    char name[64] = {};
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    if (std::sscanf(argv[i], "%63[^=]=%dx%d+%d+%d", name, &width, &height, &x, &y) != 5) {
      std::fprintf(stderr, "set_monitors: expected NAME=WxH+X+Y, got %s\n", argv[i]);
      return 2;
    }
    const bool takes_output = i == first && !without_output;
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, takes_output ? 1 : 0);
    std::string own_name = name;
    if (!own_name.empty() && own_name.back() == '*') {
      own_name.pop_back();
      monitor->primary = True;
    }
    monitor->name = XInternAtom(display, own_name.c_str(), False);
    monitor->x = x;
    monitor->y = y;
    monitor->width = width;
    monitor->height = height;
    // About 96 dpi; the server wants a physical size.
    monitor->mwidth = width / 4;
    monitor->mheight = height / 4;
    if (takes_output) {
      monitor->outputs[0] = resources->outputs[0];
    }
    XRRSetMonitor(display, root, monitor);
    XFree(monitor);
  }
  XRRFreeScreenResources(resources);
  XSetCloseDownMode(display, RetainPermanent);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
