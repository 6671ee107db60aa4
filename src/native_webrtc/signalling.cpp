// The offer request and reply, candidate and SDP summaries, webrtcbin's states.
#include "native_webrtc/signalling.h"

#include <chrono>
#include <memory>
#include <vector>

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/utf8.h"
#include "native_webrtc/log.h"
#include "native_webrtc/runtime_probe.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

// What the create-offer promise carries to its reply; freed with the promise.
struct OfferReply {
  NativeWebRTCState* state;
  std::string reason;
  base::GstPtr<GstElement> webrtcbin;
};

void offer_reply_changed(GstPromise* promise, gpointer data) {
  auto* reply = static_cast<OfferReply*>(data);
  on_offer_created(*reply->state, reply->reason, reply->webrtcbin.get(), promise);
}

void free_offer_reply(gpointer data) {
  delete static_cast<OfferReply*>(data);
}

void record_skip(NativeWebRTCState& state, const std::string& reason, const char* cause) {
  push_recent_event(state, "offer_request_skipped", "Skipped duplicate native WebRTC offer request",
                    {{"reason", reason}, {"cause", cause}});
}

void record_offer_failure(NativeWebRTCState& state,
                          const std::string& reason,
                          const char* message,
                          std::optional<std::string> error = std::nullopt) {
  json::Value data{{"reason", reason}};
  if (error) {
    data["error"] = *error;
  }
  push_recent_event(state, "offer_request_failed", message, std::move(data));
}

base::GstPtr<GstElement> find_webrtc(GstElement* pipeline) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return nullptr;
  }
  return base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), "webrtc"));
}

// An enumeration property's value, when the element has it.
std::optional<int> read_enum(GstElement* element, const char* property) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  if (param == nullptr || !G_TYPE_IS_ENUM(param->value_type)) {
    return std::nullopt;
  }
  GValue value = G_VALUE_INIT;
  g_value_init(&value, param->value_type);
  g_object_get_property(G_OBJECT(element), property, &value);
  int out = g_value_get_enum(&value);
  g_value_unset(&value);
  return out;
}

struct WebrtcStates {
  std::optional<int> ice;
  std::optional<int> peer;
};

std::optional<WebrtcStates> read_webrtc_states(GstElement* pipeline) {
  auto webrtc = find_webrtc(pipeline);
  if (!webrtc) {
    return std::nullopt;
  }
  return WebrtcStates{read_enum(webrtc.get(), "ice-connection-state"),
                      read_enum(webrtc.get(), "connection-state")};
}

}  // namespace

void emit_quietly(NativeWebRTCState& state, const std::string& name, const json::Value& payload) {
  if (!state.deps.emit) {
    return;
  }
  try {
    state.deps.emit(name, payload);
  } catch (const std::exception&) {
    // A failed emission changes nothing here: the record was written before it.
  }
}

bool request_native_offer(NativeWebRTCState& state, GstElement* webrtcbin, std::string reason) {
  {
    auto in_flight = state.offer_request_in_flight.lock();
    if (!in_flight) {
      // Without the flag two offers could race; asking for none is the safe side.
      native_log()->warn("[Native WebRTC] offer request skipped ({}): {}", reason,
                         in_flight.error());
      return false;
    }
    if (**in_flight) {
      record_skip(state, reason, "offer_request_in_flight");
      return false;
    }
    bool offer_created = false;
    if (auto record = state.debug_snapshot.lock()) {
      offer_created = (*record)->negotiation.offer_created_at.has_value();
    }
    if (offer_created) {
      record_skip(state, reason, "offer_already_created");
      return false;
    }
    **in_flight = true;
  }
  push_recent_event(state, "offer_request_started", "Requesting native WebRTC offer",
                    {{"reason", reason}});
  auto* reply = new OfferReply{&state, std::move(reason),
                               base::GstPtr<GstElement>(GST_ELEMENT(gst_object_ref(webrtcbin)))};
  PromisePtr promise(
      gst_promise_new_with_change_func(offer_reply_changed, reply, free_offer_reply));
  g_signal_emit_by_name(webrtcbin, "create-offer", nullptr, promise.get());
  return true;
}

void on_offer_created(NativeWebRTCState& state,
                      const std::string& reason,
                      GstElement* webrtcbin,
                      GstPromise* promise) {
  GstPromiseResult result = gst_promise_wait(promise);
  if (auto in_flight = state.offer_request_in_flight.lock()) {
    **in_flight = false;
  }
  const GstStructure* reply =
      result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
  if (reply == nullptr) {
    record_offer_failure(state, reason, "Native WebRTC create-offer returned empty reply");
    return;
  }
  const GValue* offer = gst_structure_get_value(reply, "offer");
  if (offer == nullptr) {
    record_offer_failure(state, reason, "Native WebRTC create-offer reply missing offer",
                         "the reply has no field `offer`");
    return;
  }
  if (!G_VALUE_HOLDS(offer, GST_TYPE_WEBRTC_SESSION_DESCRIPTION)) {
    record_offer_failure(state, reason, "Failed to decode native WebRTC offer",
                         std::string("field `offer` holds ") + G_VALUE_TYPE_NAME(offer) +
                             ", expected GstWebRTCSessionDescription");
    return;
  }
  auto* description = static_cast<GstWebRTCSessionDescription*>(g_value_get_boxed(offer));
  if (description == nullptr) {
    record_offer_failure(state, reason, "Failed to decode native WebRTC offer",
                         "field `offer` is unexpectedly empty");
    return;
  }
  std::string sdp = description->sdp != nullptr
                        ? base::take_string(gst_sdp_message_as_text(description->sdp))
                        : std::string();
  // Whether webrtcbin accepts the description is not examined here.
  PromisePtr local(gst_promise_new());
  g_signal_emit_by_name(webrtcbin, "set-local-description", description, local.get());
  if (auto record = state.debug_snapshot.lock()) {
    auto stamp = now_text(state);
    (*record)->negotiation.offer_created_at = stamp;
    (*record)->negotiation.local_description_set_at = stamp;
    (*record)->generated_at = now_text(state);
  }
  push_recent_event(state, "offer_created", "Native WebRTC offer created",
                    {{"reason", reason}, {"summary", summarize_sdp(sdp)}});
  emit_quietly(state, "native-webrtc-offer", {{"type", "offer"}, {"sdp", sdp}});
}

std::string read_property_text(GstElement* element, const char* property) {
  GParamSpec* param = element != nullptr
                          ? g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)
                          : nullptr;
  if (param == nullptr) {
    return "Unsupported(" + std::string(property) + ")";
  }
  GValue value = G_VALUE_INIT;
  g_value_init(&value, param->value_type);
  g_object_get_property(G_OBJECT(element), property, &value);
  std::string text = "(" + std::string(G_VALUE_TYPE_NAME(&value)) + ") " +
                     base::take_string(g_strdup_value_contents(&value));
  g_value_unset(&value);
  return text;
}

bool is_webrtc_connected(GstElement* pipeline) {
  auto states = read_webrtc_states(pipeline);
  if (!states) {
    return false;
  }
  return states->ice == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
         states->ice == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED ||
         states->peer == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

bool is_webrtc_failed(GstElement* pipeline) {
  auto states = read_webrtc_states(pipeline);
  if (!states) {
    return false;
  }
  return states->ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED ||
         states->ice == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED ||
         states->peer == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
         states->peer == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED;
}

void spawn_native_webrtc_task(NativeWebRTCState& state,
                              std::string session_id,
                              bool sender_verbose_logs_enabled) {
  if (!state.deps.spawn) {
    return;
  }
  state.deps.spawn(
      run_runtime_probe_task(state, std::move(session_id), sender_verbose_logs_enabled),
      "native-webrtc-runtime-probe");
}

std::string caught_failure_text(std::exception_ptr failure) {
  if (!failure) {
    return "unknown panic payload";
  }
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("unknown panic payload");
  } catch (...) {
    return "unknown panic payload";
  }
}

}  // namespace velmora::native_webrtc
