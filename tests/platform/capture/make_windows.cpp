// Test helper: makes top-level windows on the display DISPLAY names, prints their ids (one a
// line, in argument order) once they are mapped (and, when a window manager runs, managed), and
// keeps them until it is stopped.
//   make_windows WINDOW...
// WINDOW is a comma-separated list of KEY=VALUE:
//   size=WxH   pos=X+Y   title=T (_NET_WM_NAME)   name=T (WM_NAME, Latin-1)   class=C
//   pid=N      type=utility|toolbar|menu|tooltip|desktop|normal   desktop=N   color=RRGGBB
//   icon=RRGGBB:WxH[:RRGGBB:WxH...] (_NET_WM_ICON, one plain colour per size)
//   hints-icon=RRGGBB:WxH (WM_HINTS pixmap)   override=1   unmapped=1
// Values cannot hold commas.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace {

xcb_connection_t* c = nullptr;
xcb_screen_t* screen = nullptr;

xcb_atom_t atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

std::map<std::string, std::string> parse(const std::string& layout) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at <= layout.size()) {
    std::size_t end = layout.find(',', at);
    if (end == std::string::npos) {
      end = layout.size();
    }
    const std::string item = layout.substr(at, end - at);
    const auto eq = item.find('=');
    if (eq != std::string::npos) {
      out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    at = end + 1;
  }
  return out;
}

std::uint32_t colour(const std::string& hex) {
  return static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

void set_property(xcb_window_t w,
                  xcb_atom_t name,
                  xcb_atom_t type,
                  std::uint8_t format,
                  const void* data,
                  std::size_t count) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name, type, format,
                      static_cast<std::uint32_t>(count), data);
}

void set_text(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, const std::string& text) {
  set_property(w, name, type, 8, text.data(), text.size());
}

// "RRGGBB:WxH[:RRGGBB:WxH...]": plain squares of each colour and size.
std::vector<std::uint32_t> icon_words(const std::string& layout) {
  std::vector<std::uint32_t> out;
  std::size_t at = 0;
  while (at < layout.size()) {
    unsigned rgb = 0;
    unsigned w = 0;
    unsigned h = 0;
    if (std::sscanf(layout.c_str() + at, "%6x:%ux%u", &rgb, &w, &h) != 3) {
      break;
    }
    out.push_back(w);
    out.push_back(h);
    out.insert(out.end(), static_cast<std::size_t>(w) * h, 0xff000000U | rgb);
    const auto next = layout.find(':', layout.find(':', at) + 1);
    at = next == std::string::npos ? layout.size() : next + 1;
  }
  return out;
}

xcb_pixmap_t hints_pixmap(xcb_window_t w, const std::string& layout) {
  unsigned rgb = 0;
  unsigned width = 0;
  unsigned height = 0;
  if (std::sscanf(layout.c_str(), "%6x:%ux%u", &rgb, &width, &height) != 3) {
    return 0;
  }
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, w, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {rgb};
  xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, values);
  const xcb_rectangle_t all = {0, 0, static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
  xcb_free_gc(c, gc);
  return pixmap;
}

std::set<xcb_window_t> managed(xcb_atom_t client_list) {
  std::set<xcb_window_t> out;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, screen->root, client_list, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
  if (reply != nullptr && reply->format == 32) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    out.insert(ids, ids + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return out;
}

bool viewable(xcb_window_t w) {
  auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool yes = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return yes;
}

bool window_manager_runs() {
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  const bool runs = reply != nullptr && xcb_get_property_value_length(reply) == 4;
  std::free(reply);
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  int screen_number = 0;
  c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "make_windows: cannot open X display\n");
    return 1;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number; ++i) {
    xcb_screen_next(&roots);
  }
  screen = roots.data;
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const xcb_atom_t net_name = atom("_NET_WM_NAME");
  const xcb_atom_t net_pid = atom("_NET_WM_PID");
  const xcb_atom_t net_type = atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t net_desktop = atom("_NET_WM_DESKTOP");
  const xcb_atom_t net_icon = atom("_NET_WM_ICON");
  const xcb_atom_t client_list = atom("_NET_CLIENT_LIST");
  const bool wm = window_manager_runs();
  // Client-list changes wake the wait below.
  const std::uint32_t root_events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, root_events);

  std::vector<xcb_window_t> made;
  std::set<xcb_window_t> awaited;
  std::set<xcb_window_t> managed_by_wm;
  for (int i = 1; i < argc; ++i) {
    auto layout = parse(argv[i]);
    unsigned width = 100;
    unsigned height = 100;
    int x = 0;
    int y = 0;
    if (layout.contains("size")) {
      std::sscanf(layout["size"].c_str(), "%ux%u", &width, &height);
    }
    if (layout.contains("pos")) {
      std::sscanf(layout["pos"].c_str(), "%d+%d", &x, &y);
    }
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {layout.contains("color") ? colour(layout["color"]) : 0x808080U,
                                    layout["override"] == "1" ? 1U : 0U,
                                    XCB_EVENT_MASK_VISIBILITY_CHANGE |
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    if (layout.contains("title")) {
      set_text(w, net_name, utf8, layout["title"]);
    }
    if (layout.contains("name")) {
      set_text(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, layout["name"]);
    }
    if (layout.contains("class")) {
      const std::string both = layout["class"] + '\0' + layout["class"] + '\0';
      set_text(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, both);
    }
    if (layout.contains("pid")) {
      const std::uint32_t pid =
          static_cast<std::uint32_t>(std::strtoul(layout["pid"].c_str(), nullptr, 10));
      set_property(w, net_pid, XCB_ATOM_CARDINAL, 32, &pid, 1);
    }
    if (layout.contains("type")) {
      const std::string name = "_NET_WM_WINDOW_TYPE_" + [&] {
        std::string upper = layout["type"];
        for (char& ch : upper) {
          ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        return upper;
      }();
      const xcb_atom_t type = atom(name.c_str());
      set_property(w, net_type, XCB_ATOM_ATOM, 32, &type, 1);
    }
    if (layout.contains("desktop")) {
      const std::uint32_t desktop =
          static_cast<std::uint32_t>(std::strtoul(layout["desktop"].c_str(), nullptr, 10));
      set_property(w, net_desktop, XCB_ATOM_CARDINAL, 32, &desktop, 1);
    }
    if (layout.contains("icon")) {
      const auto words = icon_words(layout["icon"]);
      set_property(w, net_icon, XCB_ATOM_CARDINAL, 32, words.data(), words.size());
    }
    if (layout.contains("hints-icon")) {
      // flags (IconPixmapHint), input, initial state, icon pixmap, icon window, x, y, mask, group
      std::uint32_t hints[9] = {1U << 2, 0, 0, hints_pixmap(w, layout["hints-icon"]), 0, 0,
                                0,       0, 0};
      set_property(w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints, 9);
    }
    if (layout["unmapped"] != "1") {
      xcb_map_window(c, w);
      awaited.insert(w);
      if (wm && layout["override"] != "1") {
        managed_by_wm.insert(w);
      }
    }
    made.push_back(w);
  }
  xcb_flush(c);
  // Ready means viewable and, under a window manager, in its client list; the events say when
  // either may have changed.
  while (!awaited.empty()) {
    const auto listed = managed(client_list);
    std::erase_if(awaited, [&](xcb_window_t w) {
      return (!managed_by_wm.contains(w) || listed.contains(w)) && viewable(w);
    });
    if (awaited.empty()) {
      break;
    }
    xcb_generic_event_t* event = xcb_wait_for_event(c);
    if (event == nullptr) {
      return 1;
    }
    std::free(event);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  for (xcb_window_t w : made) {
    std::printf("%u\n", w);
  }
  std::fflush(stdout);
  // The windows live as long as the connection: until a signal ends the program.
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    std::free(event);
  }
  xcb_disconnect(c);
  return 0;
}
