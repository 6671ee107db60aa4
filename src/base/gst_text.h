// GStreamer values as the logs and records write them: state names and a message's source.
// Part of velmora_base_gst (header only).
#pragma once

#include <optional>
#include <string>

#include <gst/gst.h>

#include "base/gobject_ptr.h"

namespace velmora::base {

// "VoidPending", "Null", "Ready", "Paused", "Playing"; a value outside the enumeration reads as
// "VoidPending".
inline const char* gst_state_name(GstState state) {
  switch (state) {
  case GST_STATE_NULL:
    return "Null";
  case GST_STATE_READY:
    return "Ready";
  case GST_STATE_PAUSED:
    return "Paused";
  case GST_STATE_PLAYING:
    return "Playing";
  case GST_STATE_VOID_PENDING:
    break;
  }
  return "VoidPending";
}

// The path string of the message's source ("/GstPipeline:p/GstQueue:q"); none without one.
inline std::optional<std::string> message_source_path(GstMessage* message) {
  if (GST_MESSAGE_SRC(message) == nullptr) {
    return std::nullopt;
  }
  GCharPtr path(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
  return path ? std::optional<std::string>(path.get()) : std::nullopt;
}

}  // namespace velmora::base
