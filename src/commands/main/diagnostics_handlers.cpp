// The diagnostics commands answered in the dispatcher (abnormal-exit evidence, the debug
// summary, the runtime debug switch) and the synchronous commands of the phone receiver window.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/detail/handlers.h"
#include "records/json/record.h"

namespace velmora::commands::detail {

namespace {

// A success with a record becomes its JSON object, a failure its text unchanged.
template <class T>
Answer from_record(std::expected<T, std::string> result) {
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  // Written straight from the record, so the answer keeps its declared key order.
  return json::raw_json(json::to_compact(*result));
}

Answer get_abnormal_exit_report(DispatchContext& context, const Payload&) {
  const auto& op = context.ops.get_abnormal_exit_report;
  if (!op) {
    return std::unexpected(not_available_text("get_abnormal_exit_report"));
  }
  return op();
}

Answer clear_abnormal_exit_report(DispatchContext& context, const Payload&) {
  const auto& op = context.ops.clear_abnormal_exit_report;
  if (!op) {
    return std::unexpected(not_available_text("clear_abnormal_exit_report"));
  }
  return from_outcome(op());
}

Answer get_debug_diagnostics(DispatchContext& context, const Payload&) {
  const auto& op = context.ops.get_debug_diagnostics;
  if (!op) {
    return std::unexpected(not_available_text("get_debug_diagnostics"));
  }
  return from_record(op());
}

Answer set_runtime_debug_enabled(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "set_runtime_debug_enabled";
  auto enabled = json::read_command_arg<bool>(kCommand, "enabled", payload);
  if (!enabled) {
    return std::unexpected(std::move(enabled.error()));
  }
  auto verbose = json::read_command_arg<bool>(kCommand, "senderVerboseLogs", payload);
  if (!verbose) {
    return std::unexpected(std::move(verbose.error()));
  }
  const auto& op = context.ops.set_runtime_debug_enabled;
  if (!op) {
    return std::unexpected(not_available_text(kCommand));
  }
  return from_record(op(*enabled, *verbose));
}

template <class F>
Answer call_window_op(std::string_view command, const F& op, auto&&... args) {
  if (!op) {
    return std::unexpected(not_available_text(command));
  }
  return from_outcome(op(args...));
}

Answer apply_receiver_window_shape(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "apply_receiver_window_shape";
  auto radius = json::read_command_arg<std::int32_t>(kCommand, "radius", payload);
  if (!radius) {
    return std::unexpected(std::move(radius.error()));
  }
  return call_window_op(kCommand, context.ops.apply_receiver_window_shape, *radius);
}

Answer apply_receiver_window_chrome(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "apply_receiver_window_chrome";
  auto show_keys = json::read_command_arg<bool>(kCommand, "showKeys", payload);
  if (!show_keys) {
    return std::unexpected(std::move(show_keys.error()));
  }
  return call_window_op(kCommand, context.ops.apply_receiver_window_chrome, *show_keys);
}

// A flag followed by the picture's optional aspect ratio.
Answer flag_and_aspect(std::string_view command,
                       std::string_view flag_key,
                       const std::function<Outcome(bool, std::optional<double>)>& op,
                       const Payload& payload) {
  auto flag = json::read_command_arg<bool>(command, flag_key, payload);
  if (!flag) {
    return std::unexpected(std::move(flag.error()));
  }
  auto aspect = json::read_optional_command_arg<double>(command, "aspect", payload);
  if (!aspect) {
    return std::unexpected(std::move(aspect.error()));
  }
  return call_window_op(command, op, *flag, *aspect);
}

Answer apply_receiver_window_orientation(DispatchContext& context, const Payload& payload) {
  return flag_and_aspect("apply_receiver_window_orientation", "landscape",
                         context.ops.apply_receiver_window_orientation, payload);
}

Answer apply_receiver_vertical_fullscreen(DispatchContext& context, const Payload& payload) {
  return flag_and_aspect("apply_receiver_vertical_fullscreen", "fullscreen",
                         context.ops.apply_receiver_vertical_fullscreen, payload);
}

Answer apply_receiver_window_always_on_top(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "apply_receiver_window_always_on_top";
  auto enabled = json::read_command_arg<bool>(kCommand, "enabled", payload);
  if (!enabled) {
    return std::unexpected(std::move(enabled.error()));
  }
  return call_window_op(kCommand, context.ops.apply_receiver_window_always_on_top, *enabled);
}

Answer set_receiver_fullscreen(DispatchContext& context, const Payload& payload) {
  constexpr std::string_view kCommand = "set_receiver_fullscreen";
  auto fullscreen = json::read_command_arg<bool>(kCommand, "fullscreen", payload);
  if (!fullscreen) {
    return std::unexpected(std::move(fullscreen.error()));
  }
  return call_window_op(kCommand, context.ops.set_receiver_fullscreen, *fullscreen);
}

Answer get_receiver_window_state(DispatchContext& context, const Payload&) {
  const auto& op = context.ops.get_receiver_window_state;
  if (!op) {
    return std::unexpected(not_available_text("get_receiver_window_state"));
  }
  return from_record(op());
}

}  // namespace

void add_diagnostics_handlers(HandlerMap& handlers) {
  handlers["get_abnormal_exit_report"].sync = get_abnormal_exit_report;
  handlers["clear_abnormal_exit_report"].sync = clear_abnormal_exit_report;
  handlers["get_debug_diagnostics"].sync = get_debug_diagnostics;
  handlers["set_runtime_debug_enabled"].sync = set_runtime_debug_enabled;
  handlers["apply_receiver_window_shape"].sync = apply_receiver_window_shape;
  handlers["apply_receiver_window_chrome"].sync = apply_receiver_window_chrome;
  handlers["apply_receiver_window_orientation"].sync = apply_receiver_window_orientation;
  handlers["apply_receiver_vertical_fullscreen"].sync = apply_receiver_vertical_fullscreen;
  handlers["apply_receiver_window_always_on_top"].sync = apply_receiver_window_always_on_top;
  handlers["set_receiver_fullscreen"].sync = set_receiver_fullscreen;
  handlers["get_receiver_window_state"].sync = get_receiver_window_state;
}

}  // namespace velmora::commands::detail
