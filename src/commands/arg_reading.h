// Reading command arguments by their declared kinds: every handler, and the entries whose
// operation is not built yet, fail with the same texts in the same order.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "records/json/command_args.h"
#include "records/records/command_requests.h"

namespace velmora::commands {

using Payload = json::CommandPayload;

// Reads one argument by its kind and drops the value; the failure is the full argument error.
std::expected<void, std::string>
check_arg(std::string_view command, const ArgSpec& arg, const Payload& payload);

// Reads every declared argument in order; the first failure wins and later ones are not read.
std::expected<void, std::string> check_declared_args(const CommandSpec& entry,
                                                     const Payload& payload);

// A list of cut-outs; every element must be an object (a positional array is refused).
json::Result<std::vector<records::VideoSurfaceCutout>>
read_cutouts(std::string_view command, std::string_view key, const Payload& payload);

// An optional object whose values are all texts.
json::Result<std::optional<std::map<std::string, std::string>>>
read_optional_text_map(std::string_view command, std::string_view key, const Payload& payload);

}  // namespace velmora::commands
