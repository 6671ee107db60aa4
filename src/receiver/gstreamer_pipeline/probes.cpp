#include "receiver/gstreamer_pipeline/probes.h"

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "receiver/gstreamer_pipeline/log.h"
#include "receiver/gstreamer_pipeline/pipeline_clock.h"

namespace velmora::receiver {

namespace {

// The first and every `every`th count gets a line.
bool is_progress_count(std::uint64_t n, std::uint64_t every) {
  return n == 1 || n % every == 0;
}

template <class Data>
void delete_probe_data(gpointer data) {
  delete static_cast<Data*>(data);
}

GstPadProbeReturn
count_video_decoder_output(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer data) {
  const std::uint64_t n = static_cast<SharedCounter*>(data)->get()->fetch_add(1) + 1;
  if (is_progress_count(n, 30)) {
    pipeline_log()->info("[Pontiro Receiver] video frames decoded by GStreamer: {}", n);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn
count_audio_decoder_output(GstPad* /*pad*/, GstPadProbeInfo* /*info*/, gpointer data) {
  const std::uint64_t n = static_cast<SharedCounter*>(data)->get()->fetch_add(1) + 1;
  if (is_progress_count(n, 50)) {
    pipeline_log()->info("[Pontiro Receiver] audio frames decoded by GStreamer: {}", n);
  }
  return GST_PAD_PROBE_OK;
}

struct DecodedAudioLink {
  base::GstPtr<GstElement> audioconvert;
  SharedCounter decoded_count;
};

void link_decoded_audio_pad(GstElement* /*decodebin*/, GstPad* pad, gpointer data) {
  auto* link = static_cast<DecodedAudioLink*>(data);
  base::GstPtr<GstPad> sink(gst_element_get_static_pad(link->audioconvert.get(), "sink"));
  if (sink && !gst_pad_is_linked(sink.get())) {
    gst_pad_link(pad, sink.get());
  }
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_audio_decoder_output,
                    new SharedCounter(link->decoded_count), delete_probe_data<SharedCounter>);
}

void delete_link(gpointer data, GClosure* /*closure*/) {
  delete static_cast<DecodedAudioLink*>(data);
}

GstPadProbeReturn observe_audio_sink_pad(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  std::optional<std::uint64_t> pts_ns;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
    pts_ns = GST_BUFFER_PTS(buffer);
  }
  observe_audio_sink_buffer(*static_cast<AudioSinkObservation*>(data), pts_ns);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void install_video_decoder_probe(GstElement* decoder, SharedCounter video_decoder_output_count) {
  base::GstPtr<GstPad> src(gst_element_get_static_pad(decoder, "src"));
  if (src) {
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, count_video_decoder_output,
                      new SharedCounter(std::move(video_decoder_output_count)),
                      delete_probe_data<SharedCounter>);
  }
}

void connect_decoded_audio_pad(GstElement* decodebin,
                               GstElement* audioconvert,
                               SharedCounter audio_decoder_output_count) {
  auto* link =
      new DecodedAudioLink{base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref(audioconvert))),
                           std::move(audio_decoder_output_count)};
  g_signal_connect_data(decodebin, "pad-added", G_CALLBACK(link_decoded_audio_pad), link,
                        delete_link, GConnectFlags{});
}

void install_audio_sink_probe(GstElement* audio_sink, AudioSinkProbeInputs inputs) {
  base::GstPtr<GstPad> sink(gst_element_get_static_pad(audio_sink, "sink"));
  if (!sink) {
    return;
  }
  auto* observation = new AudioSinkObservation{
      std::move(inputs.audio_rendered_count), std::move(inputs.audio_release_log),
      wrap_gst_clock(inputs.clock.get()), std::move(inputs.audio_delay_stats)};
  gst_pad_add_probe(sink.get(), GST_PAD_PROBE_TYPE_BUFFER, observe_audio_sink_pad, observation,
                    delete_probe_data<AudioSinkObservation>);
}

void observe_audio_sink_buffer(const AudioSinkObservation& observation,
                               std::optional<std::uint64_t> pts_ns) {
  const std::uint64_t n = observation.rendered_count->fetch_add(1) + 1;
  if (is_progress_count(n, 50)) {
    pipeline_log()->info("[Pontiro Receiver] audio buffers reached sink: {}", n);
  }
  if (!pts_ns) {
    return;
  }
  const std::uint64_t now_us = observation.clock->now_us();
  std::lock_guard lock(observation.release_log->mutex);
  const auto delay_us = observation.release_log->log.match(*pts_ns / 1000, now_us);
  if (!delay_us) {
    return;
  }
  std::lock_guard stats_lock(observation.delay_stats->mutex);
  if (const auto average_ms = observation.delay_stats->stats.add(*delay_us)) {
    pipeline_log()->info("[Pontiro Receiver] audio path delay (release→sink): avg {}ms",
                         *average_ms);
  }
}

}  // namespace velmora::receiver
