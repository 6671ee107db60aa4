// A quit that reaches a GLib main loop before it runs is lost (the run sets it running again),
// so the stop repeats the quit until the thread has left the loop.
#include "gst_runtime/runtime_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <glib.h>

#include "base/gobject_ptr.h"
#include "gst_runtime/log.h"

namespace velmora::gst {

namespace {

constexpr std::chrono::milliseconds kRequit{10};

struct LoopThread {
  base::GMainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
  std::mutex mutex;
  std::condition_variable left;
  bool finished = false;
};

void quit(LoopThread& state) {
  std::unique_lock lock(state.mutex);
  while (!state.finished) {
    g_main_loop_quit(state.loop.get());
    state.left.wait_for(lock, kRequit);
  }
}

void run(LoopThread& state) {
  runtime_log()->info("Starting GLib MainLoop for GStreamer promises...");
  g_main_loop_run(state.loop.get());
  {
    std::lock_guard lock(state.mutex);
    state.finished = true;
  }
  state.left.notify_all();
}

}  // namespace

base::ThreadGroup& runtime_threads() {
  static base::ThreadGroup* group = [] {
    auto* g = new base::ThreadGroup();  // never destroyed: threads may use it until they join
    std::atexit([] { runtime_threads().stop_and_join(); });
    return g;
  }();
  return *group;
}

std::expected<void, std::string> start_glib_main_loop(base::ThreadGroup& threads) {
  auto state = std::make_shared<LoopThread>();
  return threads.start(
      "", [state] { run(*state); }, [state] { quit(*state); });
}

}  // namespace velmora::gst
