// The phone receiver's two decode pipelines (H.264 to BGRA frames for the presenter, AAC to the
// default audio output) and the shared cells their threads, probes and callbacks work on.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/gst_ptr.h"
#include "base/thread_group.h"
#include "receiver/gstreamer_pipeline/audio_watch.h"
#include "receiver/gstreamer_pipeline/av_sync.h"
#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/presenter.h"
#include "receiver/gstreamer_pipeline/threads.h"
#include "receiver/media_sink.h"

namespace velmora::receiver {

// Where decoded frames are drawn; bound means a window and both sizes at least 1.
struct PresentTargetCell {
  std::mutex mutex;
  std::optional<PresentWindow> window;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// `display_info` and `effective_crop`.
struct VideoSizeCell {
  std::mutex mutex;
  std::optional<ReceiverVideoSize> value;
};

struct ContentDetectionCell {
  std::mutex mutex;
  ContentDetectionState state;
};

struct PresentQueueCell {
  std::mutex mutex;
  std::deque<PendingVideoFrame> frames;
};

struct DecodedVideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DecodedVideoSizeCell {
  std::mutex mutex;
  std::optional<DecodedVideoSize> value;
};

struct LastFrameCell {
  std::mutex mutex;
  std::optional<LastPresentedFrame> frame;
};

// Lets the pipeline ask the phone for a key frame; cloned under the mutex before use.
struct ControlLink {
  std::mutex mutex;
  SharedReceiverSession session;
};

// Made only by build_receiver_pipeline and never copied. Every operation may be called from any
// thread; each cell carries its own lock and no operation holds two of them at once. Releasing
// the object stops and joins the threads the build and the starts launched, then sets both
// pipelines to NULL. The cast engine builds its own instance; instances share no cell.
class ReceiverPipeline final : public ReceiverMediaSink {
public:
  ReceiverPipeline();
  ~ReceiverPipeline() override;

  ReceiverPipeline(const ReceiverPipeline&) = delete;
  ReceiverPipeline& operator=(const ReceiverPipeline&) = delete;

  // ReceiverMediaSink, in its order.
  std::expected<void, std::string> start_receiver_pipelines() override;
  std::expected<void, std::string> stop_receiver_pipelines() override;
  void set_audio_muted(bool muted) override;
  std::optional<ReceiverVideoSize> read_effective_crop() override;
  void apply_display_info(std::optional<ReceiverVideoSize> info) override;
  void push_video_frame(std::span<const std::uint8_t> data,
                        std::uint64_t pts_us,
                        bool sender_key_frame) override;
  void push_audio_frame(std::span<const std::uint8_t> data,
                        std::uint64_t pts_us,
                        bool is_config) override;
  std::expected<void, std::string>
  bind_present_target(NativeWindowHandle window, std::int32_t width, std::int32_t height) override;
  std::expected<void, std::string> restart_audio_pipeline() override;
  void set_control_link(SharedReceiverSession link) override;

  // The data model, in order.
  base::GstPtr<GstElement> video_pipeline;
  base::GstPtr<GstElement> audio_pipeline;
  base::GstPtr<GstElement> video_src;  // appsrc "video_src"
  base::GstPtr<GstElement> audio_src;  // appsrc "audio_src"
  base::GstPtr<GstElement> volume;
  std::shared_ptr<PresentTargetCell> present_target;
  std::shared_ptr<VideoSizeCell> effective_crop;
  std::shared_ptr<VideoSizeCell> display_info;
  std::shared_ptr<ContentDetectionCell> content_detection;
  std::shared_ptr<AvAnchorCell> av_anchor;
  base::GstPtr<GstClock> clock;  // the system clock
  std::shared_ptr<PresentQueueCell> present_queue;
  SharedCounter audio_pushed_count;
  SharedCounter audio_rendered_count;
  std::shared_ptr<AudioInputCell> audio_input_queue;
  std::shared_ptr<DecodedVideoSizeCell> decoded_video_size;
  SharedCounter decoded_video_count;
  base::GstPtr<GstElement> aacparse;
  base::GstPtr<GstElement> decodebin;
  std::shared_ptr<LastFrameCell> last_frame;
  SharedFlag present_pending;
  std::atomic<std::uint64_t> video_pushed_count{0};
  ControlLink control_link;
  // Touched by push_video_frame (one task per object) and by start, hence atomics.
  std::atomic<std::uint64_t> last_keyframe_request_us{0};
  std::atomic<bool> awaiting_keyframe{false};

  // Cells that only the threads and probes hold besides the build.
  std::shared_ptr<AudioReleaseLogCell> audio_release_log;
  std::shared_ptr<AudioRun> audio_run;

  // The feed, the tick, the bus watchers, the stall watch and the diagnostics. Declared last so
  // that it is destroyed first: its threads end before the cells and pipelines go.
  base::ThreadGroup threads;
};

using ReceiverPipelinePtr = std::shared_ptr<ReceiverPipeline>;

// A new reference to `object` (a GstObject), for a thread or cell that keeps its own.
template <class T>
base::GstPtr<T> share_gst_ref(T* object) {
  return base::GstPtr<T>(object != nullptr ? static_cast<T*>(gst_object_ref(object)) : nullptr);
}

// Initialises GStreamer when needed, builds both pipelines in the NULL state and starts the
// build's threads. Any thread.
std::expected<ReceiverPipelinePtr, std::string> build_receiver_pipeline();

}  // namespace velmora::receiver
