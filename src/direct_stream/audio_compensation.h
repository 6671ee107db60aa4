// Device loopback records after the system volume, so a gain stage rises as the volume falls and
// the television's loudness stays put. The body of "pontiro-tcp-audio-volume-compensation".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace velmora::direct_stream {

// The gain after one 200 ms step at system level `level_db`: down to the target at once, up by
// 35 % of the gap; the target is 10^-((level + 3) / 20), within 1.0 and 40.0.
double next_compensation_gain(double current_gain, float level_db);

// Polls the system volume every 200 ms and sets "volume" on `volume` (transfer full: released
// when the loop ends) until `stop_flag` is set. Runs on the caller's thread; the pipeline's start
// gives it a thread of its own, and stop joins it within one period.
void run_volume_compensation(GstElement* volume, std::shared_ptr<std::atomic<bool>> stop_flag);

// As above with the level read by `read_level` (nothing: read failed).
void run_volume_compensation(GstElement* volume,
                             std::shared_ptr<std::atomic<bool>> stop_flag,
                             const std::function<std::optional<float>()>& read_level);

}  // namespace velmora::direct_stream
