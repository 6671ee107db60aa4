// The state is local to one thread run: a restarted pipeline starts again at gain 1.0.
#include "direct_stream/audio_compensation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "direct_stream/audio_log.h"
#include "platform/audio_loopback/master_volume.h"

namespace velmora::direct_stream {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{200};
constexpr double kMaxGain = 40.0;
constexpr double kRiseShare = 0.35;
constexpr double kMinChange = 0.01;
constexpr float kLogStepDb = 1.0F;

// The volume element stops at 10 (+20 dB), below the gains a very low system volume asks for:
// those are handed over at the element's limit instead of being refused.
double element_gain_limit(GstElement* element) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "volume");
  return param != nullptr && G_IS_PARAM_SPEC_DOUBLE(param) ? G_PARAM_SPEC_DOUBLE(param)->maximum
                                                           : kMaxGain;
}

}  // namespace

double next_compensation_gain(double current_gain, float level_db) {
  double x = static_cast<double>(level_db) + 3.0;
  double target = x >= 0.0 ? 1.0 : std::clamp(std::pow(10.0, x / -20.0), 1.0, kMaxGain);
  return target < current_gain ? target : current_gain + (target - current_gain) * kRiseShare;
}

void run_volume_compensation(GstElement* volume, std::shared_ptr<std::atomic<bool>> stop_flag) {
  run_volume_compensation(volume, std::move(stop_flag), audio_loopback::read_master_volume_db);
}

void run_volume_compensation(GstElement* volume,
                             std::shared_ptr<std::atomic<bool>> stop_flag,
                             const std::function<std::optional<float>()>& read_level) {
  base::GstPtr<GstElement> element(volume);
  const auto& log = audio_log();
  log->info("pontiro-tcp | audio volume compensation thread started (device loopback fallback)");
  const double limit = element_gain_limit(element.get());
  double gain = 1.0;
  std::optional<float> last_logged;
  bool warned = false;
  while (!stop_flag->load()) {
    std::this_thread::sleep_for(kPollPeriod);
    if (stop_flag->load()) {
      break;
    }
    auto level = read_level();
    if (!level) {
      if (!warned) {
        log->warn("pontiro-tcp | audio volume compensation: CoreAudio read failed, keeping "
                  "current gain");
        warned = true;
      }
      continue;
    }
    double next = next_compensation_gain(gain, *level);
    if (std::fabs(next - gain) > kMinChange) {
      g_object_set(element.get(), "volume", std::min(next, limit), nullptr);
      gain = next;
    }
    if (!last_logged || std::fabs(*level - *last_logged) >= kLogStepDb) {
      log->info("pontiro-tcp | audio volume compensation: system={:.1f}dB gain={:.2f}", *level,
                gain);
      last_logged = level;
    }
  }
  log->info("pontiro-tcp | audio volume compensation thread stopped");
}

}  // namespace velmora::direct_stream
