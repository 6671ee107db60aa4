// The presenter's pipeline side: the video appsink's sample handler and the present target.
// Lock order: present_target, then present_queue, then the GDI surface lock, then last_frame.
#include "receiver/gstreamer_pipeline/presenter.h"

#include <algorithm>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include "receiver/gstreamer_pipeline/log.h"
#include "receiver/gstreamer_pipeline/pipeline.h"

namespace velmora::receiver {

namespace {

// Above this many queued frames already due (the presenter is falling behind) only the newest
// kKeptOnOverflow stay. Frames not yet due are waiting out the presentation delay, 21 of them at
// 60 fps: counting those would drop a 60 fps stream's frames as they come. The hard limit bounds
// a stream whose times run far ahead; a 120 fps stream's delay (42 frames) fits in it.
constexpr std::size_t kPresentQueueLimit = 16;
constexpr std::size_t kPresentQueueHardLimit = 48;
constexpr std::size_t kKeptOnOverflow = 2;
// Content detection runs on one sample in this many.
constexpr std::uint64_t kDetectionInterval = 15;

const char* describe(Orientation landscape) {
  switch (landscape) {
  case Orientation::landscape:
    return "Some(true)";
  case Orientation::portrait:
    return "Some(false)";
  case Orientation::none:
    break;
  }
  return "None";
}

bool is_bound(const PresentTargetCell& target) {
  return target.window && *target.window != 0 && target.width >= 1 && target.height >= 1;
}

// The mapped frame of a pulled sample; unmapped when it goes.
class MappedFrame {
public:
  bool map(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info_, caps)) {
      return false;
    }
    mapped_ = gst_video_frame_map(&frame_, &info_, buffer, GST_MAP_READ);
    return mapped_;
  }

  ~MappedFrame() {
    if (mapped_) {
      gst_video_frame_unmap(&frame_);
    }
  }

  std::int32_t width() const { return GST_VIDEO_FRAME_WIDTH(&frame_); }

  std::int32_t height() const { return GST_VIDEO_FRAME_HEIGHT(&frame_); }

  std::int64_t stride() const { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0); }

  std::span<const std::uint8_t> bytes() const {
    const auto* start = static_cast<const std::uint8_t*>(frame_.map[0].data);
    const auto* plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, 0));
    return {plane, frame_.map[0].size - static_cast<std::size_t>(plane - start)};
  }

  GstBuffer* buffer() const { return frame_.buffer; }

private:
  GstVideoInfo info_{};
  GstVideoFrame frame_{};
  bool mapped_ = false;
};

void detect_content(VideoSampleCells& cells, const MappedFrame& frame) {
  auto bounds = frame_content_bounds(frame.width(), frame.height(), frame.stride(), frame.bytes());
  std::lock_guard lock(cells.content_detection->mutex);
  if (!bounds) {
    return;
  }
  ContentDetectionState& state = cells.content_detection->state;
  state.bounds = bounds;
  vote_orientation(state, bounds->content_width > bounds->content_height ? Orientation::landscape
                                                                         : Orientation::portrait);
}

void record_effective_crop(VideoSampleCells& cells,
                           std::int32_t width,
                           std::int32_t height,
                           CropRect crop,
                           Orientation landscape) {
  ReceiverVideoSize applied{width, height, crop.x, crop.y, crop.width, crop.height};
  std::lock_guard lock(cells.effective_crop->mutex);
  if (cells.effective_crop->value == applied) {
    return;
  }
  pipeline_log()->info("[Pontiro Receiver] effective crop: frame={}x{} rect=({}, {}) {}x{} "
                       "landscape={}",
                       width, height, crop.x, crop.y, crop.width, crop.height, describe(landscape));
  cells.effective_crop->value = applied;
}

void queue_frame(VideoSampleCells& cells, PendingVideoFrame frame, std::uint64_t now_ns) {
  std::size_t dropped = 0;
  std::lock_guard lock(cells.present_queue->mutex);
  auto& frames = cells.present_queue->frames;
  frames.push_back(std::move(frame));
  const auto due = static_cast<std::size_t>(std::count_if(
      frames.begin(), frames.end(), [now_ns](const auto& f) { return f.pts_ns <= now_ns; }));
  if (due > kPresentQueueLimit || frames.size() > kPresentQueueHardLimit) {
    dropped = frames.size() - kKeptOnOverflow;
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(dropped));
    pipeline_log()->warn("[Pontiro Receiver] present queue overflow, dropped {} frames", dropped);
  }
}

std::string hex_handle(PresentWindow window) {
  return fmt::format("0x{:x}", window);
}

}  // namespace

std::expected<void, std::string> bind_present_target(ReceiverPipeline& pipeline,
                                                     PresentWindow window,
                                                     std::int32_t width,
                                                     std::int32_t height) {
  if (window == 0 || width < 1 || height < 1) {
    return std::unexpected<std::string>("invalid Pontiro video surface");
  }
  {
    PresentTargetCell& target = *pipeline.present_target;
    std::unique_lock lock(target.mutex);
    if (target.window == window && target.width == width) {
      const bool same_height = target.height == height;
      target.height = height;
      lock.unlock();
      pipeline.present_pending->store(true);
      if (same_height) {
        return {};  // nothing to redraw now
      }
    } else {
      target.window = window;
      target.width = width;
      target.height = height;
      lock.unlock();
      pipeline.present_pending->store(true);
    }
  }
  std::optional<LastPresentedFrame> cached;
  {
    std::lock_guard lock(pipeline.last_frame->mutex);
    cached = pipeline.last_frame->frame;
  }
  if (!cached) {
    pipeline_log()->warn("[Cast] resize 尺寸变化但无缓存帧可重绘 handle={} {}x{}",
                         hex_handle(window), width, height);
    return {};
  }
  const bool drawn =
      present_frame_gdi(window, width, height, cached->frame_width, cached->frame_height,
                        cached->crop, cached->pixels.data(), cached->pixels.size(), false);
  pipeline_log()->info("[Cast] resize 同步重绘 handle={} {}x{} cached={}x{} drawn={}",
                       hex_handle(window), width, height, cached->frame_width, cached->frame_height,
                       drawn);
  return {};
}

void clear_present_target(ReceiverPipeline& pipeline) {
  PresentTargetCell& target = *pipeline.present_target;
  std::lock_guard lock(target.mutex);
  if (target.window) {
    release_present_surface(*target.window);
  }
  target.window.reset();
  target.width = 0;
  target.height = 0;
  std::lock_guard frame_lock(pipeline.last_frame->mutex);
  pipeline.last_frame->frame.reset();
}

GstFlowReturn handle_video_sample(GstElement* appsink, VideoSampleCells& cells) {
  base::GstSamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(appsink)));
  MappedFrame frame;
  if (!sample || !frame.map(sample.get())) {
    return GST_FLOW_OK;
  }
  const std::int32_t width = frame.width();
  const std::int32_t height = frame.height();
  {
    std::lock_guard lock(cells.decoded_video_size->mutex);
    cells.decoded_video_size->value =
        DecodedVideoSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  cells.decoded_video_count->fetch_add(1);
  if (cells.sample_counter->fetch_add(1) % kDetectionInterval == 0) {
    detect_content(cells, frame);
  }

  std::lock_guard target_lock(cells.present_target->mutex);
  if (!is_bound(*cells.present_target)) {
    return GST_FLOW_OK;
  }
  std::optional<ReceiverVideoSize> display_info;
  {
    std::lock_guard lock(cells.display_info->mutex);
    display_info = cells.display_info->value;
  }
  ContentDetectionState detection;
  {
    std::lock_guard lock(cells.content_detection->mutex);
    detection = cells.content_detection->state;
  }
  const CropRect crop =
      choose_present_crop(width, height, detection.landscape, display_info, detection.bounds);
  record_effective_crop(cells, width, height, crop, detection.landscape);

  const GstClockTime pts = GST_BUFFER_PTS(frame.buffer());
  const GstClockTime now = gst_clock_get_time(cells.clock.get());
  PendingVideoFrame pending;
  // A new buffer sharing the decoder's memory: no pixels are copied here.
  pending.buffer.reset(gst_buffer_copy(frame.buffer()));
  pending.pts_ns = GST_CLOCK_TIME_IS_VALID(pts) ? pts : now;
  pending.crop = crop;
  pending.frame_width = width;
  pending.frame_height = height;
  queue_frame(cells, std::move(pending), now);
  return GST_FLOW_OK;
}

void install_video_sample_handler(GstElement* appsink, VideoSampleCells cells) {
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    return handle_video_sample(GST_ELEMENT(sink), *static_cast<VideoSampleCells*>(data));
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks,
                             new VideoSampleCells(std::move(cells)),
                             [](gpointer data) { delete static_cast<VideoSampleCells*>(data); });
}

}  // namespace velmora::receiver
