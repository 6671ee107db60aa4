// A live compositor fills a gap in its input's times with copies of the picture before it. Under
// load the copies take longer to encode than the gap they fill, the next gap is longer, and the
// picture freezes on an old frame; so output that lags the newest input by more than `limit` is
// dropped. Part of velmora_base_gst (header only).
#pragma once

#include <atomic>
#include <memory>

#include <gst/gst.h>

namespace velmora::base {

namespace detail {

struct CatchUp {
  std::atomic<GstClockTime> newest_input{GST_CLOCK_TIME_NONE};
  GstClockTime limit = 0;
  // The output pad's own: the time of the last output passed, or of the first dropped since.
  GstClockTime kept = GST_CLOCK_TIME_NONE;
};

using CatchUpRef = std::shared_ptr<CatchUp>;

inline GstPadProbeReturn note_catch_up_input(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
  if (GST_CLOCK_TIME_IS_VALID(pts)) {
    (*static_cast<CatchUpRef*>(data))->newest_input.store(pts);
  }
  return GST_PAD_PROBE_OK;
}

// A lag that stays (a compositor whose latency holds inputs back) must not starve the output:
// one buffer passes per `limit` of output time however far behind it is.
inline GstPadProbeReturn drop_lagging_output(GstPad*, GstPadProbeInfo* info, gpointer data) {
  CatchUp& state = **static_cast<CatchUpRef*>(data);
  const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
  const GstClockTime newest = state.newest_input.load();
  const bool lagging =
      GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(newest) && pts + state.limit < newest;
  if (!lagging) {
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      state.kept = pts;
    }
    return GST_PAD_PROBE_OK;
  }
  if (!GST_CLOCK_TIME_IS_VALID(state.kept) || pts < state.kept) {
    state.kept = pts;
    return GST_PAD_PROBE_DROP;
  }
  if (pts - state.kept < state.limit) {
    return GST_PAD_PROBE_DROP;
  }
  state.kept = pts;
  return GST_PAD_PROBE_OK;
}

inline void delete_catch_up(gpointer data) {
  delete static_cast<CatchUpRef*>(data);
}

}  // namespace detail

// Drops buffers leaving `output` whose time is more than `limit` before the newest one that
// entered `input`. Both pads must carry running times from the same start (a compositor's sink
// and source pads do).
inline void drop_output_lagging_input(GstPad* input, GstPad* output, GstClockTime limit) {
  auto state = std::make_shared<detail::CatchUp>();
  state->limit = limit;
  gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_BUFFER, detail::note_catch_up_input,
                    new detail::CatchUpRef(state), detail::delete_catch_up);
  gst_pad_add_probe(output, GST_PAD_PROBE_TYPE_BUFFER, detail::drop_lagging_output,
                    new detail::CatchUpRef(state), detail::delete_catch_up);
}

}  // namespace velmora::base
