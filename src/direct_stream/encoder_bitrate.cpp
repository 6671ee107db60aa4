// The bitrate cell's lock is held only while its value is read and applied, as its writers
// (controller, control lines) take the same lock.
#include "direct_stream/encoder_bitrate.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <gst/video/video.h>

#include "base/gst_next_buffer_event.h"
#include "base/gst_ptr.h"
#include "direct_stream/pipeline_log.h"

namespace velmora::direct_stream {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{200};
constexpr std::chrono::milliseconds kKeyframeDebounce{1000};

enum class PipelineCheck { playing, settling, leave };

PipelineCheck check_pipeline(GstElement* pipeline) {
  GstState current = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(pipeline, &current, &pending, 0);
  if (current == GST_STATE_PLAYING || pending == GST_STATE_PLAYING) {
    return PipelineCheck::playing;
  }
  return pending == GST_STATE_VOID_PENDING ? PipelineCheck::leave : PipelineCheck::settling;
}

// The value the encoder's property accepts nearest to `kbps`.
guint clamp_to_property(GstElement* encoder, const char* name, std::uint32_t kbps) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), name);
  if (param != nullptr && G_IS_PARAM_SPEC_UINT(param)) {
    auto* range = G_PARAM_SPEC_UINT(param);
    return std::clamp<guint>(kbps, range->minimum, range->maximum);
  }
  return kbps;
}

void apply_bitrate(const EncoderBitrateInputs& in, std::uint32_t& last_applied) {
  auto cell = in.bitrate_kbps->lock();
  if (!cell) {
    return;
  }
  const std::uint32_t v = **cell;
  if (v == 0 || v == last_applied) {
    return;
  }
  pipeline_log()->info("pontiro-tcp | [ABR] Adjusting bitrate: {} -> {} kbps", last_applied, v);
  GstElement* encoder = in.encoder.get();
  g_object_set(encoder, "bitrate", clamp_to_property(encoder, "bitrate", v), nullptr);
  if (in.hardware_encoder) {
    g_object_set(encoder, "max-bitrate", clamp_to_property(encoder, "max-bitrate", v), nullptr);
  }
  last_applied = v;
}

GstEvent* key_unit_event() {
  return gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                       GST_CLOCK_TIME_NONE, TRUE, 0);
}

// Sent from this thread, the serialized event would wait for the encoder's stream lock while a
// paused sink holds a buffer, and the loop would then see neither the pause nor a stop.
void request_key_unit(GstElement* encoder) {
  base::GstPtr<GstPad> sink(gst_element_get_static_pad(encoder, "sink"));
  if (!sink) {
    gst_element_send_event(encoder, key_unit_event());
    return;
  }
  base::send_with_next_buffer(sink.get(), key_unit_event());
}

}  // namespace

void adjust_encoder_bitrate_loop(EncoderBitrateInputs inputs) {
  std::uint32_t last_applied = 0;
  if (auto cell = inputs.bitrate_kbps->lock()) {
    last_applied = **cell;
  }
  std::optional<std::chrono::steady_clock::time_point> last_keyframe;
  while (true) {
    std::this_thread::sleep_for(kPollPeriod);
    if (inputs.stop_flag->load()) {
      break;
    }
    auto pipeline = inputs.pipeline->get_element();
    if (!pipeline) {
      break;
    }
    const auto state = check_pipeline(pipeline.get());
    if (state == PipelineCheck::leave) {
      break;
    }
    if (state == PipelineCheck::settling) {
      continue;
    }
    apply_bitrate(inputs, last_applied);
    if (!inputs.keyframe_requested->exchange(false)) {
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (last_keyframe && std::chrono::duration_cast<std::chrono::milliseconds>(
                             now - *last_keyframe) < kKeyframeDebounce) {
      pipeline_log()->debug(
          "pontiro-tcp-pipeline | [ABR] Keyframe request dropped due to debounce (<1000ms)");
      continue;
    }
    pipeline_log()->info(
        "pontiro-tcp-pipeline | [ABR] Requesting keyframe (DownstreamForceKeyUnit)");
    if (inputs.pipeline->get_element()) {
      request_key_unit(inputs.encoder.get());
    }
    last_keyframe = now;
  }
  pipeline_log()->info("pontiro-tcp | [ABR Monitor] Exited");
}

}  // namespace velmora::direct_stream
