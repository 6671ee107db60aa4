// For the latency benchmark: paints a QR code of the frame's CLOCK_MONOTONIC time into a window
// on the X display, every frame, until it is stopped. debugqroverlay writes each buffer's
// timestamp ("TIMESTAMP", ns); with the base time at 0 that is the monotonic clock itself.
#include <cstdio>

#include <gst/gst.h>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"

int main() {
  gst_init(nullptr, nullptr);
  velmora::base::GErrorPtr error;
  GstElement* launched =
      gst_parse_launch("videotestsrc is-live=true pattern=black ! "
                       "video/x-raw,width=1920,height=1080,framerate=60/1 ! "
                       "debugqroverlay x=2 y=2 pixel-size=8 ! videoconvert ! ximagesink sync=false",
                       velmora::base::out_ptr(error));
  velmora::base::GstPtr<GstElement> pipeline(
      launched != nullptr ? GST_ELEMENT(gst_object_ref_sink(launched)) : nullptr);
  if (error || !pipeline) {
    std::fprintf(stderr, "painter: %s\n", velmora::base::error_text(error, "no pipeline").c_str());
    return 1;
  }
  // Running time is then the system clock's time, which is CLOCK_MONOTONIC.
  gst_element_set_start_time(pipeline.get(), GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline.get(), 0);
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::fprintf(stderr, "painter: the pipeline did not play\n");
    return 1;
  }
  std::printf("PAINTING\n");
  std::fflush(stdout);
  velmora::base::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  g_main_loop_run(loop.get());
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return 0;
}
