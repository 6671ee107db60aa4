// One-shot watchers of the audio pipeline after each start: the stall watch restarts a pipeline
// that swallows audio without playing it; the diagnostics report which output the auto sink
// picked.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/gst_ptr.h"
#include "base/thread_group.h"

namespace velmora::receiver {

// Sets the audio pipeline to NULL and then to PLAYING.
using AudioRestart = std::function<std::expected<void, std::string>()>;

// The check 4 s after a start: logs and restarts when the pipeline stalled. True when it did.
bool check_audio_stall(std::uint64_t pushed, std::uint64_t reached, const AudioRestart& restart);

// Which start the audio pipeline plays for: `current` is that start's number, 0 once stopped.
// A stop and a stall restart change the pipeline's state under `mutex`, so a watch that wakes
// after its session stopped cannot set the pipeline playing again.
struct AudioRun {
  std::mutex mutex;
  std::uint64_t current = 0;
  std::uint64_t last_started = 0;
};

// Body of "pontiro-audio-stall-watch": waits 4 s (less when the group stops: then nothing is
// checked), then checks once. With `run`, only while start number `started` still plays.
void watch_audio_stall(base::ThreadGroup& group,
                       std::shared_ptr<std::atomic<std::uint64_t>> pushed,
                       std::shared_ptr<std::atomic<std::uint64_t>> reached,
                       base::GstPtr<GstElement> audio_pipeline,
                       std::shared_ptr<AudioRun> run = nullptr,
                       std::uint64_t started = 0);

// NULL, then PLAYING; "Element failed to change its state" when either change fails.
std::expected<void, std::string> cycle_audio_pipeline(GstElement* audio_pipeline);

// cycle_audio_pipeline while start number `started` plays; nothing (and no failure) otherwise.
std::expected<void, std::string>
cycle_audio_pipeline_of_run(GstElement* audio_pipeline, AudioRun& run, std::uint64_t started);

// "factory(State mute=...)" for each direct child of the auto sink, or for the sink itself.
std::string describe_audio_autosink(GstElement* autosink);

// Body of the diagnostics thread: after 1.5 s (unless the group stops), logs what the auto sink
// "pontiro_audio_autosink" picked.
void log_audio_autosink_diagnostics(base::ThreadGroup& group,
                                    base::GstPtr<GstElement> audio_pipeline);

}  // namespace velmora::receiver
