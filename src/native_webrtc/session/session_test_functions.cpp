// Test-hook entries of the session; arguments in order, answers as JSON.
#include "native_webrtc/session/session_test_functions.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <gst/gst.h>

#include "gst_runtime/startup.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

#define TRY_ARG(name, expr)                                                                        \
  auto name = (expr);                                                                              \
  if (!name) {                                                                                     \
    return std::unexpected(name.error());                                                          \
  }

// One state lock held by a thread of its own (a mutex is released by the thread that took it)
// until the release: a start that needs it waits there, with the gate taken.
class LockHolder {
public:
  ~LockHolder() { release(); }

  template <class T>
  void hold(Locked<T>& member) {
    release();
    std::unique_lock lock(mutex_);
    held_ = false;
    releasing_ = false;
    thread_ = std::thread([this, &member] {
      auto guard = member.lock();
      std::unique_lock inner(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(inner, [this] { return releasing_; });
    });
    changed_.wait(lock, [this] { return held_; });
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      releasing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool releasing_ = false;
  std::thread thread_;
};

LockHolder& lock_holder() {
  static LockHolder holder;
  return holder;
}

// A reference to a session's pipeline kept past its stop, to read the state it was left in.
Locked<base::GstPtr<GstElement>>& kept_pipeline() {
  static Locked<base::GstPtr<GstElement>> kept;
  return kept;
}

}  // namespace

void add_session_test_functions(TestFunctions& f) {
  // Gone from the default registry for the rest of the process.
  f["remove_element_factory"] = [](NativeWebRTCState&, const json::Value& a) -> Answer {
    TRY_ARG(name, text_arg(a, 0));
    if (auto init = gst::init_gstreamer_once(); !init) {
      return std::unexpected(init.error());
    }
    GstRegistry* registry = gst_registry_get();
    base::GstPtr<GstPluginFeature> feature(gst_registry_lookup_feature(registry, name->c_str()));
    if (!feature) {
      return std::unexpected("no feature " + *name);
    }
    gst_registry_remove_feature(registry, feature.get());
    return nullptr;
  };
  // [member]: "bitrate_adaptation" or "last_keyframe_request_at", held until released.
  f["hold_state_lock"] = [](NativeWebRTCState& s, const json::Value& a) -> Answer {
    TRY_ARG(name, text_arg(a, 0));
    if (*name == "bitrate_adaptation") {
      lock_holder().hold(s.bitrate_adaptation);
    } else if (*name == "last_keyframe_request_at") {
      lock_holder().hold(s.last_keyframe_request_at);
    } else {
      return std::unexpected("cannot hold " + *name);
    }
    return nullptr;
  };
  f["release_state_lock"] = [](NativeWebRTCState&, const json::Value&) -> Answer {
    lock_holder().release();
    return nullptr;
  };
  f["keep_pipeline"] = [](NativeWebRTCState& s, const json::Value&) -> Answer {
    auto pipeline = take_ref(s.pipeline);
    if (!pipeline) {
      return std::unexpected(std::string("no pipeline to keep"));
    }
    if (auto held = kept_pipeline().lock()) {
      **held = std::move(pipeline);
    }
    return nullptr;
  };
  // The kept pipeline's current state by name ("NULL", "READY", ...); the reference goes.
  f["release_kept_pipeline"] = [](NativeWebRTCState&, const json::Value&) -> Answer {
    base::GstPtr<GstElement> pipeline;
    if (auto held = kept_pipeline().lock()) {
      pipeline = std::move(**held);
    }
    if (!pipeline) {
      return std::unexpected(std::string("no kept pipeline"));
    }
    GstState current = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline.get(), &current, nullptr, 0);
    return gst_element_state_get_name(current);
  };
}

}  // namespace velmora::native_webrtc
