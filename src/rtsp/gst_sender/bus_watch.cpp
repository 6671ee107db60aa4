#include "rtsp/gst_sender/bus_watch.h"

#include "app/managed_states.h"

namespace velmora::rtsp {

std::expected<BusThread, std::string> spawn_rtsp_bus_thread(app::App& /*app*/,
                                                            GstElement* /*pipeline*/,
                                                            std::string /*rtsp_url*/,
                                                            std::uint64_t /*session_id*/,
                                                            std::string /*backend*/,
                                                            bool /*audio_enabled*/,
                                                            StopFlag /*stop_flag*/) {
  return std::unexpected(std::string("Windows GStreamer RTSP pipeline bus 不可用"));
}

void watch_windows_rtsp_bus(RtspBusContext /*context*/) {
}

std::expected<void, std::string> store_gstreamer_publisher(app::StreamingState& state,
                                                           PublisherPtr publisher) {
  auto guard = state.gstreamer_publisher.lock();
  if (!guard) {
    return std::unexpected(guard.error());
  }
  PublisherPtr old = std::exchange(**guard, std::move(publisher));
  old.reset();
  return {};
}

}  // namespace velmora::rtsp
