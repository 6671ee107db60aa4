// Reading one named argument of a command call, with the texts the web user interface shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json/record.h"

namespace velmora::json {

using RawBytes = std::vector<std::uint8_t>;

// A call's arguments: normally an object of named arguments, or raw bytes.
using CommandPayload = std::variant<Value, RawBytes>;

namespace detail {

inline std::string
invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

inline const Value* find_arg(const Value& args, std::string_view key) {
  if (!args.is_object()) {
    return nullptr;
  }
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

inline std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace detail

// The argument under `key`, read by T's form. Failures come back as the full
// "invalid args `key` for command `command`: detail" text.
template <class T>
Result<T>
read_command_arg(std::string_view command, std::string_view key, const CommandPayload& payload) {
  const auto* args = std::get_if<Value>(&payload);
  if (args == nullptr) {
    return std::unexpected(
        detail::invalid_args(command, key, detail::bytes_payload_text(command, key)));
  }
  const Value* found = detail::find_arg(*args, key);
  if (found == nullptr) {
    return std::unexpected(detail::invalid_args(command, key,
                                                "command " + std::string(command) +
                                                    " missing required key " + std::string(key)));
  }
  auto value = from_value<T>(*found);
  if (!value) {
    return std::unexpected(detail::invalid_args(command, key, value.error()));
  }
  return value;
}

// As read_command_arg, but a missing key, a null value, or arguments that are not an object
// give nullopt.
template <class T>
Result<std::optional<T>> read_optional_command_arg(std::string_view command,
                                                   std::string_view key,
                                                   const CommandPayload& payload) {
  const auto* args = std::get_if<Value>(&payload);
  if (args == nullptr) {
    return std::unexpected(
        detail::invalid_args(command, key, detail::bytes_payload_text(command, key)));
  }
  const Value* found = detail::find_arg(*args, key);
  if (found == nullptr || found->is_null()) {
    return std::optional<T>{};
  }
  auto value = from_value<T>(*found);
  if (!value) {
    return std::unexpected(detail::invalid_args(command, key, value.error()));
  }
  return std::optional<T>{std::move(*value)};
}

}  // namespace velmora::json
