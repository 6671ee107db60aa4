#include "rtsp/gst_sender/stop.h"

#include <utility>

#include <gst/gst.h>

#include "app/managed_states.h"
#include "base/freed_memory.h"
#include "rtsp/gst_sender/bus_watch.h"
#include "rtsp/gst_sender/publisher.h"
#include "rtsp/media_server.h"

namespace velmora::rtsp {

namespace {

template <class Slot, class Content>
std::expected<void, std::string> store_in(Slot& slot, Content content) {
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  // The old content is released while the slot is still held, as the stop does.
  Content old = std::exchange(**guard, std::move(content));
  old = Content{};
  return {};
}

// Ending a program cannot fail here (one that already ended counts as ended), so the
// "Failed to stop existing ... process: " texts have no cause on this platform.
std::expected<void, std::string> end_child(app::PoisonMutex<ChildProgramPtr>& slot) {
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  ChildProgramPtr child = std::move(**guard);
  if (child) {
    stop_child_program(child);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> store_media_server_child(app::StreamingState& state,
                                                          ChildProgramPtr child) {
  return store_in(state.media_server_child, std::move(child));
}

std::expected<void, std::string> store_ffmpeg_child(app::StreamingState& state,
                                                    ChildProgramPtr child) {
  return store_in(*state.ffmpeg_child, std::move(child));
}

std::expected<void, std::string> store_audio_bridge(app::StreamingState& state,
                                                    std::shared_ptr<LoopbackAudioBridge> bridge) {
  return store_in(state.audio_bridge, std::move(bridge));
}

void quiet_gstreamer_publisher(app::StreamingState& state) {
  auto guard = state.gstreamer_publisher.lock();
  if (guard && **guard && (**guard)->stop_flag) {
    raise_stop_flag((**guard)->stop_flag);
  }
}

std::expected<void, std::string>
stop_windows_gstreamer_publisher(WindowsGstreamerRtspPublisher& publisher) {
  if (publisher.stop_flag) {
    raise_stop_flag(publisher.stop_flag);
  }
  if (publisher.pipeline &&
      gst_element_set_state(publisher.pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(std::string("Failed to stop Windows GStreamer RTSP pipeline: "
                                       "Element failed to change its state"));
  }
  std::optional<BusThread> thread = std::exchange(publisher.bus_thread, std::nullopt);
  if (thread && !thread->join()) {
    return std::unexpected(std::string("Windows GStreamer RTSP bus thread panicked"));
  }
  return {};
}

std::expected<void, std::string> stop_windows_streaming_processes(app::StreamingState& state) {
  {
    auto guard = state.gstreamer_publisher.lock();
    if (!guard) {
      return std::unexpected(guard.error());
    }
    PublisherPtr publisher = std::move(**guard);
    if (publisher) {
      auto stopped = stop_windows_gstreamer_publisher(*publisher);
      publisher.reset();
      base::hand_back_freed_memory();
      if (!stopped) {
        return stopped;
      }
    }
  }
  {
    auto guard = state.audio_bridge.lock();
    if (!guard) {
      return std::unexpected(guard.error());
    }
    std::shared_ptr<LoopbackAudioBridge> bridge = std::move(**guard);
    if (bridge) {
      auto stopped = bridge->stop();
      bridge.reset();
      if (!stopped) {
        return stopped;
      }
    }
  }
  if (auto ended = end_child(*state.ffmpeg_child); !ended) {
    return ended;
  }
  return end_child(state.media_server_child);
}

}  // namespace velmora::rtsp
