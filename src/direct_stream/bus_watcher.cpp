#include "direct_stream/bus_watcher.h"

#include <string>

#include <fmt/format.h>

#include "direct_stream/pipeline_log.h"

namespace velmora::direct_stream {

namespace {

// An optional text as the log lines write it: Some("text") or None.
std::string optional_text(const gchar* text) {
  return text != nullptr ? fmt::format("Some(\"{}\")", text) : std::string("None");
}

}  // namespace

void watch_direct_pipeline_bus(std::shared_ptr<std::atomic<bool>> stop_flag, base::GstBusPtr bus) {
  constexpr GstClockTime kWait = 200 * GST_MSECOND;
  while (!stop_flag->load()) {
    base::GstMessagePtr message(gst_bus_timed_pop(bus.get(), kWait));
    if (!message) {
      continue;
    }
    switch (GST_MESSAGE_TYPE(message.get())) {
    case GST_MESSAGE_ERROR: {
      base::GErrorPtr error;
      base::GCharPtr debug;
      gst_message_parse_error(message.get(), base::out_ptr(error), base::out_ptr(debug));
      pipeline_log()->error("pontiro-tcp | [GST BUS] Error: {} ({})",
                            base::error_text(error, "unknown error"), optional_text(debug.get()));
      break;
    }
    case GST_MESSAGE_WARNING: {
      base::GErrorPtr warning;
      base::GCharPtr debug;
      gst_message_parse_warning(message.get(), base::out_ptr(warning), base::out_ptr(debug));
      pipeline_log()->warn("pontiro-tcp | [GST BUS] Warning: {} ({})",
                           base::error_text(warning, "unknown warning"),
                           optional_text(debug.get()));
      break;
    }
    case GST_MESSAGE_EOS:
      pipeline_log()->info("pontiro-tcp | [GST BUS] EOS reached.");
      break;
    default:
      break;
    }
  }
}

}  // namespace velmora::direct_stream
