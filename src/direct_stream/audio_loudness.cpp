// The callback never changes or passes on the data: the branch ends in its own appsink.
#include "direct_stream/audio_loudness.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "direct_stream/audio_log.h"

namespace velmora::direct_stream {

namespace {

constexpr double kSilentDbfs = -120.0;
constexpr double kSilentLevel = 0.000001;
constexpr std::uint64_t kLogEvery = 300;

double to_dbfs(double level) {
  return level > kSilentLevel ? 20.0 * std::log10(level) : kSilentDbfs;
}

struct LoudnessTap {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> taps;
};

PcmSampleFormat sample_format(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);  // borrowed
  const GstStructure* first =
      caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* format = first != nullptr ? gst_structure_get_string(first, "format") : nullptr;
  return format != nullptr && std::string_view(format) != "S16LE" ? PcmSampleFormat::f32le
                                                                  : PcmSampleFormat::s16le;
}

GstFlowReturn measure_pcm_loudness(GstAppSink* sink, gpointer user_data) {
  const auto* tap = static_cast<const LoudnessTap*>(user_data);
  if (tap->stop_flag->load()) {
    return GST_FLOW_FLUSHING;
  }
  base::GstSamplePtr sample(gst_app_sink_pull_sample(sink));
  if (!sample) {
    return GST_FLOW_OK;
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());  // borrowed
  GstMapInfo map;
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return GST_FLOW_OK;
  }
  auto loudness =
      pcm_loudness(std::span<const std::uint8_t>(map.data, map.size), sample_format(sample.get()));
  gst_buffer_unmap(buffer, &map);
  std::uint64_t n = tap->taps->fetch_add(1);
  if (n == 0) {
    audio_log()->info(
        "pontiro-tcp | [GStreamer] 编码前 PCM 首帧响度: rms={:.1f}dBFS peak={:.1f}dBFS",
        loudness.rms_dbfs, loudness.peak_dbfs);
  } else if (n % kLogEvery == 0) {
    audio_log()->info(
        "pontiro-tcp | [GStreamer] 编码前 PCM 响度: rms={:.1f}dBFS peak={:.1f}dBFS ({} taps)",
        loudness.rms_dbfs, loudness.peak_dbfs, n);
  }
  return GST_FLOW_OK;
}

void free_tap(gpointer user_data) {
  delete static_cast<LoudnessTap*>(user_data);
}

}  // namespace

PcmLoudness pcm_loudness(std::span<const std::uint8_t> data, PcmSampleFormat format) {
  std::size_t width = format == PcmSampleFormat::s16le ? 2 : 4;
  std::size_t count = data.size() / width;
  if (count == 0) {
    return {};
  }
  double sum = 0.0;
  double peak = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* at = data.data() + i * width;
    double value = 0.0;
    if (format == PcmSampleFormat::s16le) {
      auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
      value = raw / 32768.0;
    } else {
      std::uint32_t bits =
          static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
          (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
      float f = 0.0F;
      std::memcpy(&f, &bits, sizeof f);
      value = f;
    }
    sum += value * value;
    peak = std::max(peak, std::fabs(value));
  }
  return {to_dbfs(std::sqrt(sum / static_cast<double>(count))), to_dbfs(peak)};
}

void attach_pcm_loudness(GstElement* appsink,
                         std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<std::atomic<std::uint64_t>> taps) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = measure_pcm_loudness;
  // The sink owns the tap from here and frees it when the callbacks are replaced or it goes.
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks,
                             new LoudnessTap{std::move(stop_flag), std::move(taps)}, free_tap);
}

}  // namespace velmora::direct_stream
