// List readers, writers and converters.
#include "records/json/lists.h"

#include "records/json/writer.h"

namespace velmora::json {

Result<std::vector<std::string>> read_string_list_arg(std::string_view command,
                                                      std::string_view key,
                                                      const CommandPayload& payload) {
  return read_command_arg<std::vector<std::string>>(command, key, payload);
}

Value string_vec_to_value(const std::vector<std::string>& texts) {
  return string_slice_to_value(std::span<const std::string>(texts));
}

Value string_slice_to_value(std::span<const std::string> texts) {
  Value out = Value::array();
  for (const auto& t : texts) {
    out.push_back(t);
  }
  return out;
}

Value string_slice_to_value(std::span<const std::string_view> texts) {
  Value out = Value::array();
  for (auto t : texts) {
    out.push_back(std::string(t));
  }
  return out;
}

Value value_slice_to_value(std::span<const Value> values) {
  Value out = Value::array();
  for (const auto& v : values) {
    out.push_back(v);
  }
  return out;
}

std::string write_byte_list(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    out += std::to_string(bytes[i]);
  }
  out.push_back(']');
  return out;
}

namespace {

std::string write_strings(std::span<const std::string> texts, Layout layout) {
  Writer w(layout);
  w.begin_array();
  for (const auto& t : texts) {
    w.string(t);
  }
  w.end_array();
  return w.take();
}

}  // namespace

std::string write_string_list(std::span<const std::string> texts) {
  return write_strings(texts, Layout::compact);
}

std::string write_string_list_pretty(std::span<const std::string> texts) {
  return write_strings(texts, Layout::pretty);
}

std::string write_value_list_pretty(std::span<const Value> values) {
  Writer w(Layout::pretty);
  w.begin_array();
  for (const auto& v : values) {
    w.value(v);
  }
  w.end_array();
  return w.take();
}

}  // namespace velmora::json
