#include "direct_stream/audio_compensation.h"

namespace velmora::direct_stream {

double next_compensation_gain(double current_gain, float) {
  return current_gain;
}

void run_volume_compensation(GstElement* volume, std::shared_ptr<std::atomic<bool>> stop_flag) {
  run_volume_compensation(volume, std::move(stop_flag), [] { return std::optional<float>(); });
}

void run_volume_compensation(GstElement*,
                             std::shared_ptr<std::atomic<bool>>,
                             const std::function<std::optional<float>()>&) {
}

}  // namespace velmora::direct_stream
