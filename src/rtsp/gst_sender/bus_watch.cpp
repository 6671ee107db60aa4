#include "rtsp/gst_sender/bus_watch.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "app/managed_states.h"
#include "base/gobject_ptr.h"
#include "base/gst_text.h"
#include "rtsp/bus_text.h"
#include "rtsp/readiness.h"
#include "rtsp/sender_events.h"

namespace velmora::rtsp {

namespace {

constexpr GstClockTime kBusWait = 250 * GST_MSECOND;
constexpr std::string_view kLogPrefix = "[Windows GStreamer RTSP] ";

// The error's own message, without the debug text: what the page is told.
std::string error_message_only(GstMessage* message) {
  GError* raw_error = nullptr;
  gst_message_parse_error(message, &raw_error, nullptr);
  base::GErrorPtr error(raw_error);
  return error != nullptr && error->message != nullptr ? error->message : "";
}

void log(const RtspHost& host, std::string_view text) {
  emit_ffmpeg_log(host, std::string(kLogPrefix) + std::string(text));
}

// Held by a watcher while it reports a sender state and by raise_stop_flag: a report either
// ends before the flag rises or sees it raised and is left out.
std::mutex& report_mutex() {
  static std::mutex mutex;
  return mutex;
}

template <class Report>
void report_unless_stopped(const RtspBusContext& context, Report report) {
  std::lock_guard lock(report_mutex());
  if (!context.stop_flag->load()) {
    report();
  }
}

// Handles one message; true when the watch ends with it.
bool handle(RtspBusContext& context, GstMessage* message) {
  const RtspHost& host = context.host;
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS: {
    log(host, "pipeline received EOS");
    log(host, "pipeline EOS target summary: " + observe_rtsp_stream(context.api, context.rtsp_url));
    report_unless_stopped(context, [&] {
      emit_rtsp_sender_state(host, records::RtspSenderState{
                                       .session_id = context.session_id,
                                       .state = "stopped",
                                       .backend = context.backend,
                                       .detail = "Windows GStreamer RTSP pipeline 已结束",
                                       .last_error = std::nullopt,
                                       .recoverable = false,
                                   });
    });
    return true;
  }
  case GST_MESSAGE_ERROR: {
    const std::string full = bus_problem_text(message);
    const std::string text = error_message_only(message);
    log(host, "pipeline error: " + full);
    log(host,
        "pipeline error target summary: " + observe_rtsp_stream(context.api, context.rtsp_url));
    log(host, "runtime failure detected; pipeline will stop and wait for upper-layer recovery");
    // A stop that began meanwhile has said "stopped": a failure after it would be the
    // teardown's, not the run's.
    report_unless_stopped(context, [&] {
      emit_rtsp_sender_state(host, records::RtspSenderState{
                                       .session_id = context.session_id,
                                       .state = "failed",
                                       .backend = context.backend,
                                       .detail = "Windows GStreamer RTSP pipeline 运行失败",
                                       .last_error = full,
                                       .recoverable = true,
                                   });
      records::RtspRuntimeStats stats;
      stats.session_id = context.session_id;
      stats.phase = "failed";
      stats.backend = context.backend;
      stats.audio_enabled = context.audio_enabled;
      stats.last_error = full;
      emit_rtsp_runtime_stats(host, std::move(stats));
      if (host.emit) {
        try {
          host.emit("publish_error", json::Value("Pipeline fatal error: " + text));
        } catch (...) {  // a page that cannot be told changes nothing here
        }
      }
    });
    return true;
  }
  case GST_MESSAGE_WARNING:
    log(host, "pipeline warning: " + bus_problem_text(message));
    return false;
  case GST_MESSAGE_STATE_CHANGED: {
    const char* source =
        GST_MESSAGE_SRC(message) != nullptr ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : nullptr;
    if (source == nullptr || context.pipeline_name != source) {
      return false;
    }
    GstState old_state = GST_STATE_VOID_PENDING;
    GstState new_state = GST_STATE_VOID_PENDING;
    gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
    log(host, "pipeline state changed: " + std::string(base::gst_state_name(old_state)) + " -> " +
                  std::string(base::gst_state_name(new_state)));
    return false;
  }
  default:
    return false;
  }
}

}  // namespace

std::expected<BusThread, std::string> spawn_rtsp_bus_thread(const RtspHost& host,
                                                            GstElement* pipeline,
                                                            std::string rtsp_url,
                                                            MediaServerApi api,
                                                            std::uint64_t session_id,
                                                            std::string backend,
                                                            bool audio_enabled,
                                                            StopFlag stop_flag) {
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) {
    return std::unexpected(std::string("Windows GStreamer RTSP pipeline bus 不可用"));
  }
  base::GCharPtr name(gst_object_get_name(GST_OBJECT(pipeline)));
  RtspBusContext context{
      .host = host,
      .bus = std::move(bus),
      .pipeline_name = name != nullptr ? name.get() : "",
      .rtsp_url = std::move(rtsp_url),
      .api = std::move(api),
      .session_id = session_id,
      .backend = std::move(backend),
      .audio_enabled = audio_enabled,
      .stop_flag = std::move(stop_flag),
  };
  const std::string thread_name = context.pipeline_name;
  // std::function wants a copyable body; the context moves in once, behind a shared pointer.
  auto owned = std::make_shared<RtspBusContext>(std::move(context));
  try {
    return BusThread::start(thread_name, [owned]() mutable {
      RtspBusContext mine = std::move(*owned);
      owned.reset();
      watch_windows_rtsp_bus(std::move(mine));
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
}

void watch_windows_rtsp_bus(RtspBusContext context) {
  while (!context.stop_flag->load()) {
    base::GstMessagePtr message(gst_bus_timed_pop(context.bus.get(), kBusWait));
    if (!message) {
      continue;
    }
    // What arrives once the stop has begun is the pipeline's teardown speaking.
    if (context.stop_flag->load()) {
      break;
    }
    if (handle(context, message.get())) {
      break;
    }
  }
}

void raise_stop_flag(const StopFlag& flag) {
  std::lock_guard lock(report_mutex());
  flag->store(true);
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
