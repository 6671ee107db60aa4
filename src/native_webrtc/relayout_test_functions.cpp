// Arguments in the operations' own order; an outcome of nothing to do reads as null.
#include "native_webrtc/relayout_test_functions.h"

#include <cstdint>
#include <string>

#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/core_test_functions.h"
#include "native_webrtc/relayout.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

std::expected<std::int32_t, std::string> int_arg(const json::Value& args, std::size_t index) {
  json::Value v = value_arg(args, index);
  if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN ||
      v.get<std::int64_t>() > INT32_MAX) {
    return std::unexpected("argument " + std::to_string(index) +
                           ": expected a signed 32-bit number");
  }
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

Answer update_entry(NativeWebRTCState& state, const json::Value& args) {
  auto width = int_arg(args, 0);
  auto height = int_arg(args, 1);
  auto trigger = text_arg(args, 2);
  if (!width || !height || !trigger) {
    return std::unexpected(!width ? width.error() : !height ? height.error() : trigger.error());
  }
  auto pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("no test pipeline"));
  }
  auto outcome =
      update_layout_for_window_geometry(state, pipeline.get(), *width, *height, *trigger);
  if (!outcome) {
    return std::unexpected(outcome.error());
  }
  return *outcome ? **outcome : json::Value(nullptr);
}

Answer pad_property_entry(NativeWebRTCState& state, const json::Value& args) {
  auto element = element_arg(state, args, 0);
  auto pad_name = text_arg(args, 1);
  auto property = text_arg(args, 2);
  if (!element || !pad_name || !property) {
    return std::unexpected(!element    ? element.error()
                           : !pad_name ? pad_name.error()
                                       : property.error());
  }
  base::GstPtr<GstPad> pad(gst_element_get_static_pad(element->get(), pad_name->c_str()));
  if (!pad) {
    return std::unexpected("no pad " + *pad_name);
  }
  GParamSpec* param =
      g_object_class_find_property(G_OBJECT_GET_CLASS(pad.get()), property->c_str());
  if (param == nullptr || param->value_type != G_TYPE_INT) {
    return std::unexpected("no integer property " + *property);
  }
  gint value = 0;
  g_object_get(pad.get(), property->c_str(), &value, nullptr);
  return json::Value(value);
}

// [element, caps text]: the element's "caps" property, as a source changing size sets it.
Answer set_caps_entry(NativeWebRTCState& state, const json::Value& args) {
  auto element = element_arg(state, args, 0);
  auto text = text_arg(args, 1);
  if (!element || !text) {
    return std::unexpected(!element ? element.error() : text.error());
  }
  base::GstCapsPtr caps(gst_caps_from_string(text->c_str()));
  if (!caps) {
    return std::unexpected("caps do not parse: " + *text);
  }
  g_object_set(element->get(), "caps", caps.get(), nullptr);
  return json::Value(nullptr);
}

// The stored session configuration, or null.
Answer config_entry(NativeWebRTCState& state, const json::Value& /*args*/) {
  auto config = state.config.lock();
  if (!config) {
    return std::unexpected(config.error());
  }
  if (!**config) {
    return json::Value(nullptr);
  }
  auto written = records::serialize_native_webrtc_config(***config);
  if (!written) {
    return std::unexpected(std::string("the stored config does not serialise"));
  }
  return *written;
}

}  // namespace

void add_relayout_test_functions(TestFunctions& out) {
  out.emplace("update_layout_for_window_geometry", update_entry);
  out.emplace("read_pad_property", pad_property_entry);
  out.emplace("read_native_config", config_entry);
  out.emplace("set_caps_property", set_caps_entry);
}

}  // namespace velmora::native_webrtc
