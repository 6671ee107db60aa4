// Body of the thread "pontiro-tcp-abr-monitor": hands the session's shared bitrate to the
// running encoder and turns keyframe requests into forced key frames, one per second at most.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <gst/gst.h>

#include "app/poison_mutex.h"
#include "base/gst_ptr.h"

namespace velmora::direct_stream {

// A weak reference to a GStreamer object: lets a thread see that it is gone without keeping it.
class WeakObjectRef {
public:
  explicit WeakObjectRef(gpointer object) { g_weak_ref_init(&ref_, object); }

  ~WeakObjectRef() { g_weak_ref_clear(&ref_); }

  WeakObjectRef(const WeakObjectRef&) = delete;
  WeakObjectRef& operator=(const WeakObjectRef&) = delete;

  // A strong reference, or null once the object is gone.
  base::GstPtr<GstElement> get_element() {
    return base::GstPtr<GstElement>(static_cast<GstElement*>(g_weak_ref_get(&ref_)));
  }

private:
  GWeakRef ref_;
};

struct EncoderBitrateInputs {
  std::shared_ptr<app::PoisonMutex<std::uint32_t>> bitrate_kbps;
  std::shared_ptr<std::atomic<bool>> keyframe_requested;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::unique_ptr<WeakObjectRef> pipeline;
  base::GstPtr<GstElement> encoder;
  bool hardware_encoder = false;
};

// Polls every 200 ms until `stop_flag` is set, the pipeline is gone, or it has settled in
// PAUSED or below; a change to PLAYING still pending counts as playing, so a slow first
// preroll does not end it. Values outside the encoder's "bitrate" range are clamped to it.
void adjust_encoder_bitrate_loop(EncoderBitrateInputs inputs);

}  // namespace velmora::direct_stream
