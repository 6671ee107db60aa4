// Reading command arguments by their declared kinds: every handler, and the commands no feature
// implements yet, fail with the same texts in the same order.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/command_table.h"
#include "records/json/command_args.h"
#include "records/json/lists.h"
#include "records/records/command_requests.h"
#include "records/records/mirroring.h"
#include "records/records/receiver_status.h"

namespace velmora::commands {

using Payload = json::CommandPayload;

// Reads one argument by its kind and drops the value; the failure is the full argument error.
std::expected<void, std::string>
check_arg(std::string_view command, const ArgSpec& arg, const Payload& payload);

// Reads every declared argument in order; the first failure wins and later ones are not read.
std::expected<void, std::string> check_declared_args(const CommandSpec& entry,
                                                     const Payload& payload);

// A list of cut-outs, each an object or an array [x, y, w, h] or [x, y, w, h, r] (radius 0 when
// left out).
json::Result<std::vector<records::VideoSurfaceCutout>>
read_cutouts(std::string_view command, std::string_view key, const Payload& payload);

// An optional object whose values are all texts.
json::Result<std::optional<std::map<std::string, std::string>>>
read_optional_text_map(std::string_view command, std::string_view key, const Payload& payload);

// Calls `fn(std::type_identity<T>{})` with the C++ type an argument of `kind` is read into.
template <class F>
decltype(auto) visit_arg_kind(ArgKind kind, F&& fn) {
  using std::type_identity;
  using Text = std::string;
  switch (kind) {
  case ArgKind::text:
    return fn(type_identity<Text>{});
  case ArgKind::flag:
    return fn(type_identity<bool>{});
  case ArgKind::u16:
    return fn(type_identity<std::uint16_t>{});
  case ArgKind::u32:
    return fn(type_identity<std::uint32_t>{});
  case ArgKind::u64:
    return fn(type_identity<std::uint64_t>{});
  case ArgKind::i32:
    return fn(type_identity<std::int32_t>{});
  case ArgKind::number:
    return fn(type_identity<double>{});
  case ArgKind::opt_text:
    return fn(type_identity<std::optional<Text>>{});
  case ArgKind::opt_flag:
    return fn(type_identity<std::optional<bool>>{});
  case ArgKind::opt_u16:
    return fn(type_identity<std::optional<std::uint16_t>>{});
  case ArgKind::opt_u32:
    return fn(type_identity<std::optional<std::uint32_t>>{});
  case ArgKind::opt_u64:
    return fn(type_identity<std::optional<std::uint64_t>>{});
  case ArgKind::opt_i32:
    return fn(type_identity<std::optional<std::int32_t>>{});
  case ArgKind::opt_number:
    return fn(type_identity<std::optional<double>>{});
  case ArgKind::opt_text_map:
    return fn(type_identity<std::optional<std::map<Text, Text>>>{});
  case ArgKind::text_list:
    return fn(type_identity<std::vector<Text>>{});
  case ArgKind::any_value:
    return fn(type_identity<json::Value>{});
  case ArgKind::cutouts:
    return fn(type_identity<std::vector<records::VideoSurfaceCutout>>{});
  case ArgKind::cast_protocol:
    return fn(type_identity<records::CastProtocol>{});
  case ArgKind::mirror_config:
    return fn(type_identity<records::MirrorConfig>{});
  case ArgKind::native_webrtc_config:
    return fn(type_identity<records::NativeWebRTCConfig>{});
  case ArgKind::direct_negotiation_config:
    return fn(type_identity<records::DirectNegotiationConfig>{});
  case ArgKind::rtsp_smoke_test_request:
    return fn(type_identity<records::RtspSmokeTestRequest>{});
  case ArgKind::transcode_options:
    return fn(type_identity<records::TranscodeOptions>{});
  case ArgKind::send_command_params:
    return fn(type_identity<records::SendCommandParams>{});
  case ArgKind::mirror_failure_context:
    return fn(type_identity<records::MirrorFailureAutoUploadContext>{});
  }
  return fn(type_identity<json::Value>{});
}

// Whether a handler parameter of type T reads an argument of `kind`.
template <class T>
bool arg_type_fits(ArgKind kind) {
  return visit_arg_kind(kind, []<class U>(std::type_identity<U>) { return std::is_same_v<T, U>; });
}

// One argument read by its kind into T (which must fit it). Optional kinds take a missing key or
// null as absent.
template <class T>
json::Result<T> read_arg(std::string_view command, const ArgSpec& arg, const Payload& payload) {
  if constexpr (std::is_same_v<T, std::vector<records::VideoSurfaceCutout>>) {
    return read_cutouts(command, arg.key, payload);
  } else if constexpr (std::is_same_v<T, std::optional<std::map<std::string, std::string>>>) {
    return read_optional_text_map(command, arg.key, payload);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return json::read_string_list_arg(command, arg.key, payload);
  } else if constexpr (json::detail::IsOptional<T>::value) {
    return json::read_optional_command_arg<typename T::value_type>(command, arg.key, payload);
  } else {
    return json::read_command_arg<T>(command, arg.key, payload);
  }
}

}  // namespace velmora::commands
