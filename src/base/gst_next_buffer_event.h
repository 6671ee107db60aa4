// A serialized event sent into a sink pad from another thread waits for the pad's stream lock,
// which the streaming thread holds for as long as its push downstream blocks (a full queue, a
// paused sink): the sender then waits as long, or for good. Handed to the pad's next buffer
// instead, the event goes in on the streaming thread, in order, and the sender never waits.
// Part of velmora_base_gst (header only).
#pragma once

#include <gst/gst.h>

namespace velmora::base {

// Takes `event`; it is dropped unsent when the pad goes before another buffer comes.
inline void send_with_next_buffer(GstPad* sink, GstEvent* event) {
  gst_pad_add_probe(
      sink,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
        gst_pad_send_event(pad, gst_event_ref(static_cast<GstEvent*>(data)));
        return GST_PAD_PROBE_REMOVE;
      },
      event, [](gpointer data) { gst_event_unref(static_cast<GstEvent*>(data)); });
}

}  // namespace velmora::base
