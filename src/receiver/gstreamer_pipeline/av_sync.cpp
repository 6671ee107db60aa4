// Media input and A/V sync over the pipeline's cells: the rules are media_input.h and pacing.h;
// this file stamps and pushes GStreamer buffers, asks the phone for key frames and configures
// the audio source.
#include "receiver/gstreamer_pipeline/av_sync.h"

#include <chrono>
#include <deque>
#include <string>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "receiver/gstreamer_pipeline/log.h"
#include "receiver/gstreamer_pipeline/media_input.h"
#include "receiver/gstreamer_pipeline/pipeline.h"
#include "receiver/gstreamer_pipeline/pipeline_clock.h"
#include "receiver/session.h"

namespace velmora::receiver {

namespace {

constexpr int kPhoneAacRate = 48000;
constexpr int kPhoneAacChannels = 2;

// The flow result as the log lines name it.
const char* flow_error_name(GstFlowReturn flow) {
  switch (flow) {
  case GST_FLOW_NOT_LINKED:
    return "NotLinked";
  case GST_FLOW_FLUSHING:
    return "Flushing";
  case GST_FLOW_EOS:
    return "Eos";
  case GST_FLOW_NOT_NEGOTIATED:
    return "NotNegotiated";
  case GST_FLOW_NOT_SUPPORTED:
    return "NotSupported";
  case GST_FLOW_CUSTOM_ERROR:
    return "CustomError";
  default:
    return "Error";
  }
}

base::GstBufferPtr buffer_holding(std::span<const std::uint8_t> data) {
  base::GstBufferPtr buffer(gst_buffer_new_allocate(nullptr, data.size(), nullptr));
  if (buffer && !data.empty()) {
    gst_buffer_fill(buffer.get(), 0, data.data(), data.size());
  }
  return buffer;
}

// Pushes into an appsrc, which takes the buffer; GST_FLOW_ERROR when there is none.
GstFlowReturn push_into(GstElement* appsrc, base::GstBufferPtr buffer) {
  if (!buffer || appsrc == nullptr) {
    return GST_FLOW_ERROR;
  }
  return gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer.release());
}

class PipelineCatchUp final : public CatchUpActions {
public:
  explicit PipelineCatchUp(ReceiverPipeline& pipeline) : pipeline_(pipeline) {}

  void discard_pending_video() override {
    std::deque<PendingVideoFrame> dropped;
    std::lock_guard lock(pipeline_.present_queue->mutex);
    dropped.swap(pipeline_.present_queue->frames);
  }

  std::optional<std::expected<void, std::string>>
  send_control_text(const std::string& text) override {
    SharedReceiverSession link;
    {
      std::lock_guard lock(pipeline_.control_link.mutex);
      link = pipeline_.control_link.session;
    }
    if (!link) {
      return std::nullopt;
    }
    return send_receiver_control_message(link, text);
  }

private:
  ReceiverPipeline& pipeline_;
};

bool pad_is_linked(GstElement* element, const char* pad_name) {
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(element, pad_name));
  return pad && gst_pad_is_linked(pad.get());
}

void link_if_free(GstElement* from, GstElement* to) {
  base::GstPtr<GstPad> src(gst_element_get_static_pad(from, "src"));
  base::GstPtr<GstPad> sink(gst_element_get_static_pad(to, "sink"));
  if (src && sink && !gst_pad_is_linked(src.get())) {
    gst_pad_link(src.get(), sink.get());  // a refusal leaves the branch as it was
  }
}

void set_audio_caps(ReceiverPipeline& pipeline, base::GstCapsPtr caps) {
  g_object_set(pipeline.audio_src.get(), "caps", caps.get(), nullptr);
}

}  // namespace

void push_video_frame(ReceiverPipeline& pipeline,
                      std::span<const std::uint8_t> data,
                      std::uint64_t pts_us,
                      bool sender_key_frame) {
  const bool key = is_key_frame(data, sender_key_frame);
  const GstClockView clock(pipeline.clock.get());
  PipelineCatchUp actions(pipeline);
  VideoSyncState state{pipeline.awaiting_keyframe.load(), pipeline.last_keyframe_request_us.load()};
  const auto pts_ns = admit_video_frame(state, *pipeline.av_anchor, *pipeline.audio_input_queue,
                                        clock, actions, key, pts_us);
  pipeline.awaiting_keyframe.store(state.awaiting_keyframe);
  pipeline.last_keyframe_request_us.store(state.last_keyframe_request_us);
  if (!pts_ns) {
    return;
  }
  base::GstBufferPtr buffer = buffer_holding(data);
  if (!buffer) {
    return;
  }
  GST_BUFFER_PTS(buffer.get()) = *pts_ns;
  const GstFlowReturn flow = push_into(pipeline.video_src.get(), std::move(buffer));
  if (flow != GST_FLOW_OK) {
    pipeline_log()->error("[Pontiro Receiver] GStreamer video push failed: {}",
                          flow_error_name(flow));
    return;
  }
  const std::uint64_t n = pipeline.video_pushed_count.fetch_add(1) + 1;
  if (n == 1 || n % 30 == 0) {
    pipeline_log()->info("[Pontiro Receiver] video frames pushed to GStreamer: {}", n);
  }
}

void push_audio_frame(ReceiverPipeline& pipeline,
                      std::span<const std::uint8_t> data,
                      std::uint64_t pts_us,
                      bool is_config) {
  if (!is_config) {
    queue_audio_frame(*pipeline.audio_input_queue, data, pts_us, std::chrono::steady_clock::now());
    return;
  }
  // The phone's configuration always means 48 kHz stereo, whatever the blob says.
  base::GstBufferPtr config = buffer_holding(data);
  set_audio_caps(pipeline,
                 base::GstCapsPtr(gst_caps_new_simple(
                     "audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format", G_TYPE_STRING,
                     "raw", "rate", G_TYPE_INT, kPhoneAacRate, "channels", G_TYPE_INT,
                     kPhoneAacChannels, "codec_data", GST_TYPE_BUFFER, config.get(), nullptr)));
  pipeline_log()->info("[Pontiro Receiver] AAC appsrc configured: {} bytes", data.size());
}

void configure_aac_audio(ReceiverPipeline& pipeline,
                         std::span<const std::uint8_t> config,
                         std::uint32_t rate,
                         std::uint32_t channels) {
  link_if_free(pipeline.audio_src.get(), pipeline.aacparse.get());
  link_if_free(pipeline.aacparse.get(), pipeline.decodebin.get());
  base::GstBufferPtr codec_data = buffer_holding(config);
  set_audio_caps(pipeline, base::GstCapsPtr(gst_caps_new_simple(
                               "audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                               G_TYPE_STRING, "raw", "rate", G_TYPE_INT, static_cast<int>(rate),
                               "channels", G_TYPE_INT, static_cast<int>(channels), "codec_data",
                               GST_TYPE_BUFFER, codec_data.get(), nullptr)));
  pipeline_log()->info(
      "[Pontiro Receiver] AAC appsrc configured (cast): rate={} channels={} config={} bytes", rate,
      channels, config.size());
}

void configure_alac_audio(ReceiverPipeline& pipeline,
                          std::span<const std::uint8_t> cookie,
                          std::uint32_t rate,
                          std::uint32_t channels) {
  base::GstPtr<GstPad> src(gst_element_get_static_pad(pipeline.audio_src.get(), "src"));
  if (src && gst_pad_is_linked(src.get())) {
    if (base::GstPtr<GstPad> peer(gst_pad_get_peer(src.get())); peer) {
      gst_pad_unlink(src.get(), peer.get());
    }
    base::GstPtr<GstPad> parse_src(gst_element_get_static_pad(pipeline.aacparse.get(), "src"));
    if (parse_src) {
      if (base::GstPtr<GstPad> peer(gst_pad_get_peer(parse_src.get())); peer) {
        gst_pad_unlink(parse_src.get(), peer.get());
      }
    }
    pipeline_log()->info("[Pontiro Receiver] cast 音频链切换为 ALAC 直连（绕过 aacparse）");
  }
  if (!pad_is_linked(pipeline.decodebin.get(), "sink")) {
    link_if_free(pipeline.audio_src.get(), pipeline.decodebin.get());
  }
  base::GstBufferPtr codec_data = buffer_holding(cookie);
  set_audio_caps(pipeline, base::GstCapsPtr(gst_caps_new_simple(
                               "audio/x-alac", "rate", G_TYPE_INT, static_cast<int>(rate),
                               "channels", G_TYPE_INT, static_cast<int>(channels), "codec_data",
                               GST_TYPE_BUFFER, codec_data.get(), nullptr)));
  pipeline_log()->info(
      "[Pontiro Receiver] ALAC appsrc configured (cast): rate={} channels={} cookie={} bytes", rate,
      channels, cookie.size());
}

std::optional<VideoDimensions> read_video_dimensions(ReceiverPipeline& pipeline) {
  std::lock_guard lock(pipeline.decoded_video_size->mutex);
  if (!pipeline.decoded_video_size->value) {
    return std::nullopt;
  }
  return VideoDimensions{pipeline.decoded_video_size->value->width,
                         pipeline.decoded_video_size->value->height,
                         pipeline.decoded_video_count->load()};
}

void push_audio_buffer(GstElement* audio_src,
                       std::span<const std::uint8_t> data,
                       std::uint64_t pts_us,
                       const SharedCounter& audio_pushed_count) {
  base::GstBufferPtr buffer = buffer_holding(data);
  if (!buffer) {
    return;
  }
  // The sender's time, not the anchored one: the audio sink does not synchronise to it.
  GST_BUFFER_PTS(buffer.get()) = pts_us * 1000;
  const GstFlowReturn flow = push_into(audio_src, std::move(buffer));
  if (flow != GST_FLOW_OK) {
    pipeline_log()->error("[Pontiro Receiver] GStreamer audio push failed: {}",
                          flow_error_name(flow));
    return;
  }
  const std::uint64_t n = audio_pushed_count->fetch_add(1) + 1;
  if (n == 1 || n % 50 == 0) {
    pipeline_log()->info("[Pontiro Receiver] audio frames pushed to GStreamer: {}", n);
  }
}

}  // namespace velmora::receiver
