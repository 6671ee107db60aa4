// What both X11 capture files hold XCB by: freed replies, closed connections, and the text of a
// display that cannot be opened.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace velmora::capture {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

struct ConnectionClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

inline std::string display_error() {
  const char* name = std::getenv("DISPLAY");
  return std::string("cannot open X display ") + (name != nullptr ? name : "(DISPLAY is not set)");
}

}  // namespace velmora::capture
