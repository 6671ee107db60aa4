// The main loop of a child program the method starts (reader, bare server), which the runner
// ends with SIGTERM.
#pragma once

#include <csignal>

#include <glib-unix.h>

#include "base/gobject_ptr.h"

namespace velmora::glass {

// A loop on the default context that SIGTERM and SIGINT quit.
inline base::GMainLoopPtr stoppable_main_loop() {
  base::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, loop.get());
  g_unix_signal_add(SIGINT, quit, loop.get());
  return loop;
}

}  // namespace velmora::glass
