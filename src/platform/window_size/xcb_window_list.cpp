// XCB answers a vanished window with an error reply instead of Xlib's process-wide error
// handler, so windows closing during the walk are harmless.
#include <cstdlib>
#include <memory>
#include <utility>

#include <xcb/xcb.h>

#include "platform/window_size/window_size.h"

namespace velmora::window_size {

namespace {

struct ConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

void free_error(xcb_generic_error_t* error) {
  std::free(error);
}

class XcbWindowList : public WindowList {
public:
  std::vector<WindowEntry> windows() override {
    Connection connection(xcb_connect(nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get()) != 0) {
      return {};
    }
    std::vector<WindowEntry> out;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (; screens.rem > 0; xcb_screen_next(&screens)) {
      walk(connection.get(), screens.data->root, out);
    }
    return out;
  }

private:
  // Depth first: a window manager's frames come before the client windows they hold.
  static void walk(xcb_connection_t* c, xcb_window_t parent, std::vector<WindowEntry>& out) {
    xcb_generic_error_t* error = nullptr;
    auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, parent), &error));
    free_error(error);
    if (!tree) {
      return;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
      out.push_back(measure(c, children[i]));
      walk(c, children[i], out);
    }
  }

  static WindowEntry measure(xcb_connection_t* c, xcb_window_t window) {
    WindowEntry entry;
    entry.id = window;
    xcb_generic_error_t* error = nullptr;
    auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
    free_error(error);
    if (geometry) {
      entry.client_width = geometry->width;
      entry.client_height = geometry->height;
    }
    return entry;
  }
};

}  // namespace

WindowListPtr make_window_list() {
  return std::make_unique<XcbWindowList>();
}

}  // namespace velmora::window_size
