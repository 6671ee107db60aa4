// The generic argument reader over the table's kinds.
#include "commands/arg_reading.h"

namespace velmora::commands {

namespace {

template <class T>
std::expected<void, std::string> drop_value(json::Result<T> value) {
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return {};
}

std::string describe_found(const json::Value& value) {
  switch (value.type()) {
  case json::Value::value_t::null:
    return "null";
  case json::Value::value_t::boolean:
    return "boolean `" + std::string(value.get<bool>() ? "true" : "false") + "`";
  case json::Value::value_t::string:
    return "string " + json::write_compact(value);
  case json::Value::value_t::array:
    return "sequence";
  case json::Value::value_t::object:
    return "map";
  case json::Value::value_t::number_unsigned:
  case json::Value::value_t::number_integer:
    return "integer `" + json::write_compact(value) + "`";
  case json::Value::value_t::number_float:
    return "floating point `" + json::write_compact(value) + "`";
  default:
    return "value";
  }
}

}  // namespace

json::Result<std::vector<records::VideoSurfaceCutout>>
read_cutouts(std::string_view command, std::string_view key, const Payload& payload) {
  return json::read_command_arg<std::vector<records::VideoSurfaceCutout>>(command, key, payload);
}

json::Result<std::optional<std::map<std::string, std::string>>>
read_optional_text_map(std::string_view command, std::string_view key, const Payload& payload) {
  auto raw = json::read_optional_command_arg<json::Value>(command, key, payload);
  if (!raw) {
    return std::unexpected(std::move(raw.error()));
  }
  if (!*raw) {
    return std::optional<std::map<std::string, std::string>>{};
  }
  const json::Value& object = **raw;
  if (!object.is_object()) {
    return std::unexpected(json::detail::invalid_args(
        command, key, "invalid type: " + describe_found(object) + ", expected a map"));
  }
  std::map<std::string, std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it->is_string()) {
      return std::unexpected(json::detail::invalid_args(
          command, key, "invalid type: " + describe_found(*it) + ", expected a string"));
    }
    out.emplace(it.key(), it->get<std::string>());
  }
  return std::optional<std::map<std::string, std::string>>{std::move(out)};
}

std::expected<void, std::string>
check_arg(std::string_view command, const ArgSpec& arg, const Payload& payload) {
  return visit_arg_kind(arg.kind, [&]<class T>(std::type_identity<T>) {
    return drop_value(read_arg<T>(command, arg, payload));
  });
}

std::expected<void, std::string> check_declared_args(const CommandSpec& entry,
                                                     const Payload& payload) {
  for (const auto& arg : entry.args) {
    if (auto checked = check_arg(entry.name, arg, payload); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace velmora::commands
