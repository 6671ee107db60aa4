// Loudness of the PCM in front of the AAC encoder, logged on the first tap and every 300th so
// a silent television can be told apart from a silent computer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

typedef struct _GstElement GstElement;

namespace velmora::direct_stream {

enum class PcmSampleFormat { s16le, f32le };

struct PcmLoudness {
  double rms_dbfs = -120.0;
  double peak_dbfs = -120.0;
};

// RMS and peak over every whole sample of `data` (all channels together); -120 for levels at or
// below 0.000001 and for data shorter than one sample.
PcmLoudness pcm_loudness(std::span<const std::uint8_t> data, PcmSampleFormat format);

// Makes the loudness measurement the new-sample handler of `appsink` (borrowed; an appsink).
// The handler runs on the streaming thread, answers "flushing" once `stop_flag` is set and
// counts its calls in `taps`, which every loudness sink of one pipeline shares.
void attach_pcm_loudness(GstElement* appsink,
                         std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<std::atomic<std::uint64_t>> taps);

}  // namespace velmora::direct_stream
