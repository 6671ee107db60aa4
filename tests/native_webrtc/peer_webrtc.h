// webrtcbin steps both real-peer programs take on what the other side sent.
#pragma once

#include <memory>
#include <string>

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/gobject_ptr.h"
#include "records/json/value.h"

namespace velmora::testing {

using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription,
                                       base::FreeWith<gst_webrtc_session_description_free>>;

// The description of an SDP text, or null when the text does not parse.
inline DescriptionPtr parse_description(GstWebRTCSDPType type, const std::string& text) {
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK) {
    return nullptr;
  }
  return DescriptionPtr(gst_webrtc_session_description_new(type, sdp));
}

// A remote candidate in the page's event form {"candidate", "sdpMLineIndex", "sdpMid"}.
inline void add_remote_candidate(GstElement* webrtc, const json::Value& body) {
  g_signal_emit_by_name(webrtc, "add-ice-candidate", body.value("sdpMLineIndex", 0u),
                        body.value("candidate", "").c_str());
}

}  // namespace velmora::testing
