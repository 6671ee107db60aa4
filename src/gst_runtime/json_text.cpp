// The shared JSON layer's parser and writers, used through one place in this area.
#include "gst_runtime/json_text.h"

namespace velmora::gst {

std::expected<json::Value, std::string> parse_json_value(std::string_view text) {
  return json::parse(text);
}

std::string pretty_json(const json::Value& value) {
  return json::write_pretty(value);
}

std::string compact_json(const json::Value& value) {
  return json::write_compact(value);
}

}  // namespace velmora::gst
