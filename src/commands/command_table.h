// The whole command surface in one place: every command's name, where it runs and the
// arguments it reads, in the order it reads them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora::commands {

enum class CommandKind {
  dispatcher,    // answered by the dispatcher itself, on the main thread
  synchronous,   // its handler answers on the main thread before the next message
  asynchronous,  // a task on the shared runtime reads the arguments and answers
};

// How one JSON argument is read; the `opt_` kinds take a missing key or null as absent.
enum class ArgKind {
  text,
  flag,
  u16,
  u32,
  u64,
  i32,
  number,
  opt_text,
  opt_flag,
  opt_u16,
  opt_u32,
  opt_u64,
  opt_i32,
  opt_number,
  opt_text_map,  // an object of text values
  text_list,
  any_value,
  cutouts,
  cast_protocol,
  mirror_config,
  native_webrtc_config,
  direct_negotiation_config,
  rtsp_smoke_test_request,
  transcode_options,
  send_command_params,
  mirror_failure_context,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgSpec> args;
  // false: no feature of this build implements it; the dispatcher reads its arguments as
  // declared and answers "<command> is not available in this build".
  bool built = true;
};

// Every command name is 11 to 47 bytes long; anything else is unknown without a lookup.
inline constexpr std::size_t kShortestCommandName = 11;
inline constexpr std::size_t kLongestCommandName = 47;

// The 135 commands, grouped by kind.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name);

std::string_view kind_name(CommandKind kind);
std::string_view arg_kind_name(ArgKind kind);

}  // namespace velmora::commands
