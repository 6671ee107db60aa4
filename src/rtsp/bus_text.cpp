// Shared by the publish confirmation and the pipeline's bus thread, whose lines must agree.
#include "rtsp/bus_text.h"

#include "base/gobject_ptr.h"

namespace velmora::rtsp {

std::string bus_problem_text(GstMessage* message) {
  GError* raw_error = nullptr;
  gchar* raw_debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(message, &raw_error, &raw_debug);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    gst_message_parse_warning(message, &raw_error, &raw_debug);
  }
  base::GErrorPtr error(raw_error);
  base::GCharPtr debug(raw_debug);
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  text += " (";
  text += debug != nullptr ? debug.get() : "no debug details";
  text += ")";
  return text;
}

}  // namespace velmora::rtsp
