// Minimal forms of three readers whose own files land beside this one.
#include "native_webrtc/flow_stand_ins.h"

#include <limits>

namespace velmora::native_webrtc {

std::optional<std::int64_t> read_numeric_property(GObject* object, const char* name) {
  GParamSpec* spec =
      object != nullptr ? g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) : nullptr;
  if (spec == nullptr || (spec->flags & G_PARAM_READABLE) == 0) {
    return std::nullopt;
  }
  GValue value = G_VALUE_INIT;
  g_value_init(&value, spec->value_type);
  g_object_get_property(object, name, &value);
  std::optional<std::int64_t> out;
  if (G_VALUE_HOLDS_INT64(&value)) {
    out = g_value_get_int64(&value);
  } else if (G_VALUE_HOLDS_INT(&value)) {
    out = g_value_get_int(&value);
  } else if (G_VALUE_HOLDS_UINT(&value)) {
    out = g_value_get_uint(&value);
  } else if (G_VALUE_HOLDS_UINT64(&value) &&
             g_value_get_uint64(&value) <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(g_value_get_uint64(&value));
  }
  g_value_unset(&value);
  return out;
}

json::Value build_sender_counters(const SenderFlowSnapshot& /*current*/,
                                  const std::optional<SenderFlowSnapshot>& /*previous*/,
                                  const SenderClock& /*clock*/) {
  return json::Value::object();
}

json::Value probe_sender_flow(NativeWebRTCState& /*state*/, GstElement* /*pipeline*/) {
  return {{"available", false}, {"actionable", false}, {"reason", "rtp_output_queue_missing"}};
}

}  // namespace velmora::native_webrtc
