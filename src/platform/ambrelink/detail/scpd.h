// The three services of the renderer: their names, types, actions with arguments, and state
// variables; the service descriptions are generated from this one table.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace ambrelink {

struct ArgumentInfo {
  const char* name;
  bool in;
  const char* related;
};

struct ActionInfo {
  const char* name;
  std::span<const ArgumentInfo> arguments;
};

struct VariableInfo {
  const char* name;
  const char* type;
  bool evented;
  std::span<const char* const> allowed;
  int maximum = -1;  // with 0 as minimum and step 1, when not -1
};

struct ServiceInfo {
  const char* name;  // path part: "AVTransport", "RenderingControl", "ConnectionManager"
  const char* type;
  const char* id;
  std::span<const ActionInfo> actions;
  std::span<const VariableInfo> variables;
};

inline constexpr std::string_view kSinkProtocolInfo =
    "http-get:*:video/mp4:*,http-get:*:video/x-matroska:*,http-get:*:video/webm:*,"
    "http-get:*:video/mp2t:*,http-get:*:video/quicktime:*,http-get:*:audio/mpeg:*,"
    "http-get:*:audio/mp4:*,http-get:*:audio/aac:*,http-get:*:audio/flac:*,"
    "http-get:*:audio/wav:*,http-get:*:audio/ogg:*,http-get:*:application/vnd.apple.mpegurl:*";

// AVTransport, RenderingControl, ConnectionManager, in that order.
const std::array<ServiceInfo, 3>& services();
const ActionInfo* find_action(const ServiceInfo& service, std::string_view name);
std::string scpd_document(const ServiceInfo& service);

}  // namespace ambrelink
