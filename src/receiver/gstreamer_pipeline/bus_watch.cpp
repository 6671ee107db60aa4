#include "receiver/gstreamer_pipeline/bus_watch.h"

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/gobject_ptr.h"
#include "base/gst_text.h"
#include "receiver/gstreamer_pipeline/log.h"

namespace velmora::receiver {

namespace {

constexpr GstClockTime kPopWait = 100 * GST_MSECOND;

std::string source_path(GstMessage* message) {
  return base::message_source_path(message).value_or("");
}

// Source, message text and debug detail of an error or warning.
std::string problem_text(GstMessage* message, bool is_error) {
  base::GErrorPtr error;
  base::GCharPtr debug;
  if (is_error) {
    gst_message_parse_error(message, base::out_ptr(error), base::out_ptr(debug));
  } else {
    gst_message_parse_warning(message, base::out_ptr(error), base::out_ptr(debug));
  }
  std::optional<std::string_view> detail;
  if (debug) {
    detail = debug.get();
  }
  return source_path(message) + ": " + (error ? std::string(error->message) : std::string()) +
         " (" + base::debug_quoted(detail) + ")";
}

std::string qos_text(GstMessage* message) {
  gboolean live = FALSE;
  guint64 running_time = 0;
  guint64 stream_time = 0;
  guint64 timestamp = 0;
  guint64 duration = 0;
  gst_message_parse_qos(message, &live, &running_time, &stream_time, &timestamp, &duration);
  gint64 jitter = 0;
  gdouble proportion = 0;
  gint quality = 0;
  gst_message_parse_qos_values(message, &jitter, &proportion, &quality);
  GstFormat format = GST_FORMAT_UNDEFINED;
  guint64 processed = 0;
  guint64 dropped = 0;
  gst_message_parse_qos_stats(message, &format, &processed, &dropped);
  return fmt::format("{}: live={} running_time={} stream_time={} timestamp={} duration={} "
                     "jitter={} proportion={} quality={} processed={} dropped={}",
                     source_path(message), live != FALSE, running_time, stream_time, timestamp,
                     duration, jitter, proportion, quality, processed, dropped);
}

}  // namespace

void log_bus_message(WatchedPipeline which, GstMessage* message) {
  const bool video = which == WatchedPipeline::video;
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS:
    pipeline_log()->info(video ? "[Pontiro Receiver] GStreamer EOS"
                               : "[Pontiro Receiver] Audio GStreamer EOS");
    break;
  case GST_MESSAGE_ERROR:
    pipeline_log()->error("{}{}",
                          video ? "[Pontiro Receiver] GStreamer error from "
                                : "[Pontiro Receiver] Audio GStreamer error from ",
                          problem_text(message, true));
    break;
  case GST_MESSAGE_WARNING:
    pipeline_log()->warn("{}{}",
                         video ? "[Pontiro Receiver] GStreamer warning from "
                               : "[Pontiro Receiver] Audio GStreamer warning from ",
                         problem_text(message, false));
    break;
  case GST_MESSAGE_QOS:
    if (video) {
      pipeline_log()->debug("[Pontiro Receiver] GStreamer QoS from {}", qos_text(message));
    }
    break;
  default:
    break;
  }
}

void watch_pipeline_bus(base::ThreadGroup& group, base::GstBusPtr bus, WatchedPipeline which) {
  while (!group.is_stopping()) {
    base::GstMessagePtr message(gst_bus_timed_pop(bus.get(), kPopWait));
    if (message) {
      log_bus_message(which, message.get());
    }
  }
}

}  // namespace velmora::receiver
