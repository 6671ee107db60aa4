// Test-hook entries of the launch step, the bus watch and the negotiation.
#include "native_webrtc/session/launch_test_functions.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gst/gst.h>

#include "gst_runtime/startup.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/session/launch.h"
#include "native_webrtc/session/negotiation.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

// webrtcbin asks for negotiation by itself once it plays; while muted, that signal never
// reaches the session's handler, as when it never comes.
std::atomic<bool> negotiation_muted{false};

void stop_negotiation_needed(GstElement* webrtcbin, gpointer /*data*/) {
  if (negotiation_muted.load()) {
    g_signal_stop_emission_by_name(webrtcbin, "on-negotiation-needed");
  }
}

// Connects the stop above to every webrtcbin added to a bin, ahead of the launch step's own
// handler, which is connected after the parse.
gboolean mute_added_webrtcbin(GSignalInvocationHint* /*hint*/,
                              guint count,
                              const GValue* values,
                              gpointer /*data*/) {
  if (count < 2 || !G_VALUE_HOLDS(&values[1], GST_TYPE_ELEMENT)) {
    return TRUE;
  }
  auto* element = GST_ELEMENT(g_value_get_object(&values[1]));
  GstElementFactory* factory = element != nullptr ? gst_element_get_factory(element) : nullptr;
  if (factory != nullptr &&
      g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "webrtcbin") == 0) {
    g_signal_connect(element, "on-negotiation-needed", G_CALLBACK(stop_negotiation_needed),
                     nullptr);
  }
  return TRUE;
}

// [bool]: muted for webrtcbins made from now on, until unmuted.
Answer mute_negotiation_needed(NativeWebRTCState& /*state*/, const json::Value& args) {
  static std::mutex lock;
  static gulong hook = 0;
  auto muted = bool_arg(args, 0);
  if (!muted) {
    return std::unexpected(muted.error());
  }
  if (auto ready = gst::init_gstreamer_once(); !ready) {
    return std::unexpected(ready.error());
  }
  std::lock_guard held(lock);
  guint element_added = g_signal_lookup("element-added", GST_TYPE_BIN);
  if (*muted && hook == 0) {
    hook = g_signal_add_emission_hook(element_added, 0, mute_added_webrtcbin, nullptr, nullptr);
  } else if (!*muted && hook != 0) {
    g_signal_remove_emission_hook(element_added, hook);
    hook = 0;
  }
  negotiation_muted.store(*muted);
  return nullptr;
}

gboolean signal_idle(gpointer data) {
  static_cast<std::promise<void>*>(data)->set_value();
  return G_SOURCE_REMOVE;
}

// Returns once the default context has idled: the bus watch, ready at a higher priority, has
// handled every message posted before the call.
Answer wait_main_loop_idle(NativeWebRTCState& /*state*/, const json::Value& /*args*/) {
  auto idle = std::make_unique<std::promise<void>>();
  auto done = idle->get_future();
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT_IDLE, signal_idle, idle.get(), nullptr);
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The context still holds the pointer; it must outlive a late run.
    (void)idle.release();
    return std::unexpected(std::string("the main loop did not run within 5 s"));
  }
  return nullptr;
}

// The fallback run to its end on a context of its own, armed 800 ms before now: its decision
// is made before the answer.
Answer run_fallback_now(NativeWebRTCState& state, const json::Value& /*args*/) {
  boost::asio::io_context context;
  boost::asio::co_spawn(
      context,
      run_negotiation_timeout_fallback(state, state.clock.monotonic_now() - kNegotiationTimeout),
      boost::asio::detached);
  context.run();
  return nullptr;
}

Answer ice_candidate(NativeWebRTCState& state, const json::Value& args) {
  auto index = u32_arg(args, 0);
  if (!index) {
    return std::unexpected(index.error());
  }
  auto line = text_arg(args, 1);
  if (!line) {
    return std::unexpected(line.error());
  }
  on_ice_candidate(state, *index, *line);
  return nullptr;
}

}  // namespace

void add_launch_test_functions(TestFunctions& functions) {
  functions["mute_negotiation_needed"] = mute_negotiation_needed;
  functions["wait_main_loop_idle"] = wait_main_loop_idle;
  functions["run_negotiation_timeout_fallback"] = run_fallback_now;
  functions["on_ice_candidate"] = ice_candidate;
  functions["launch_pacing_rate_bps"] = [](NativeWebRTCState&, const json::Value& args) -> Answer {
    auto kbps = u32_arg(args, 0);
    if (!kbps) {
      return std::unexpected(kbps.error());
    }
    return launch_pacing_rate_bps(*kbps);
  };
}

}  // namespace velmora::native_webrtc
