// The receiver's view of its decode pipeline: the operations the start, the channels, the control
// channel and the window commands call. Any thread; implementations lock their own cells.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/poison_mutex.h"

namespace velmora::receiver {

struct ReceiverSession;
// The one control-session record; the pointer is shared and never replaced.
using SharedReceiverSession = std::shared_ptr<app::PoisonMutex<ReceiverSession>>;

// A native window: the X11 window id on Linux.
using NativeWindowHandle = std::uint64_t;

// The size of the video frames and the rectangle of the phone's picture inside them.
struct ReceiverVideoSize {
  std::int32_t frame_width = 0;
  std::int32_t frame_height = 0;
  std::int32_t content_x = 0;
  std::int32_t content_y = 0;
  std::int32_t content_width = 0;
  std::int32_t content_height = 0;

  bool operator==(const ReceiverVideoSize&) const = default;
};

using SinkOutcome = std::expected<void, std::string>;

// In dispatch order; failures are texts for the caller's log or status.
class ReceiverMediaSink {
public:
  virtual ~ReceiverMediaSink() = default;

  virtual SinkOutcome start_receiver_pipelines() = 0;
  virtual SinkOutcome stop_receiver_pipelines() = 0;
  virtual void set_audio_muted(bool muted) = 0;
  virtual std::optional<ReceiverVideoSize> read_effective_crop() = 0;
  virtual void apply_display_info(std::optional<ReceiverVideoSize> info) = 0;
  // key_frame: the sender's key-frame flag; the pipeline's own scan may find one as well.
  virtual void
  push_video_frame(std::span<const std::uint8_t> frame, std::uint64_t pts_us, bool key_frame) = 0;
  virtual void
  push_audio_frame(std::span<const std::uint8_t> frame, std::uint64_t pts_us, bool is_config) = 0;
  virtual SinkOutcome
  bind_present_target(NativeWindowHandle window, std::int32_t width, std::int32_t height) = 0;
  virtual SinkOutcome restart_audio_pipeline() = 0;
  virtual void set_control_link(SharedReceiverSession link) = 0;
};

using ReceiverMediaSinkPtr = std::shared_ptr<ReceiverMediaSink>;

}  // namespace velmora::receiver
