// The four window commands. They run as runtime tasks; every window call hops to the main
// thread, and the lookup and the build are two separate steps there.
#include "commands/main/aux_windows.h"

#include <array>
#include <functional>

#include "commands/detail/handlers.h"

namespace velmora::commands {

std::string base64url_encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string file_browser_route(const std::optional<std::string>& target) {
  if (!target) {
    return "/file-browser";
  }
  return "/file-browser?payload=" + base64url_encode(*target);
}

namespace {

shell::WindowOptions aux_window(const char* label,
                                std::string route,
                                std::string title,
                                shell::Size size,
                                shell::Size min_size) {
  shell::WindowOptions options;
  options.label = label;
  options.route = std::move(route);
  options.title = std::move(title);
  options.size = size;
  options.min_size = min_size;
  options.center = true;
  options.resizable = true;
  options.decorations = true;
  return options;
}

}  // namespace

shell::WindowOptions tv_console_window_options() {
  return aux_window(shell::kTvConsoleWindow, "/tv", "电视控制台", {1020, 768}, {800, 600});
}

shell::WindowOptions debug_log_window_options() {
  return aux_window(shell::kDebugLogWindow, "/debug-logs", "统一实时日志", {1220, 860}, {920, 640});
}

shell::WindowOptions file_browser_window_options(const std::optional<std::string>& target) {
  return aux_window(shell::kFileBrowserWindow, file_browser_route(target), "文件管理", {1200, 820},
                    {920, 640});
}

namespace detail {

namespace {

Outcome build_window(shell::Shell& shell, const shell::WindowOptions& options) {
  return shell.create_window(options);
}

boost::asio::awaitable<Answer> create_tv_window(DispatchContext& context, Payload) {
  std::function<Outcome()> work = [&context]() -> Outcome {
    shell::Shell& shell = *context.shell;
    if (shell.window_exists(shell::kTvConsoleWindow)) {
      // Focus only: a minimised console stays minimised.
      (void)shell.set_focus(shell::kTvConsoleWindow);
      return {};
    }
    return build_window(shell, tv_console_window_options());
  };
  auto outcome = co_await run_on_main<Outcome>(context, std::move(work));
  co_return from_outcome(outcome);
}

boost::asio::awaitable<Answer> create_debug_log_window(DispatchContext& context, Payload) {
  std::function<Outcome()> work = [&context]() -> Outcome {
    shell::Shell& shell = *context.shell;
    if (shell.window_exists(shell::kDebugLogWindow)) {
      (void)shell.show(shell::kDebugLogWindow);
      (void)shell.set_focus(shell::kDebugLogWindow);
      return {};
    }
    return build_window(shell, debug_log_window_options());
  };
  auto outcome = co_await run_on_main<Outcome>(context, std::move(work));
  co_return from_outcome(outcome);
}

boost::asio::awaitable<Answer> create_file_browser_window(DispatchContext& context,
                                                          Payload payload) {
  auto target = json::read_optional_command_arg<std::string>("create_file_browser_window",
                                                             "payload", payload);
  if (!target) {
    co_return std::unexpected(std::move(target.error()));
  }
  std::function<Outcome()> work = [&context, target = *target]() -> Outcome {
    shell::Shell& shell = *context.shell;
    if (shell.window_exists(shell::kFileBrowserWindow)) {
      (void)shell.show(shell::kFileBrowserWindow);
      (void)shell.set_focus(shell::kFileBrowserWindow);
      // The open page keeps its address; the new target reaches it as an event.
      if (target && context.ops.emit) {
        context.ops.emit("file-browser-open-target", json::Value(*target));
      }
      return {};
    }
    return build_window(shell, file_browser_window_options(target));
  };
  auto outcome = co_await run_on_main<Outcome>(context, std::move(work));
  co_return from_outcome(outcome);
}

boost::asio::awaitable<Answer> create_phone_receiver_window(DispatchContext& context, Payload) {
  if (!context.ops.show_phone_receiver_window) {
    co_return std::unexpected(not_available_text("create_phone_receiver_window"));
  }
  std::function<Outcome()> work = [&context] {
    return context.ops.show_phone_receiver_window(true);
  };
  auto outcome = co_await run_on_main<Outcome>(context, std::move(work));
  co_return from_outcome(outcome);
}

}  // namespace

void add_aux_window_handlers(HandlerMap& handlers) {
  handlers["create_tv_window"].async = create_tv_window;
  handlers["create_debug_log_window"].async = create_debug_log_window;
  handlers["create_file_browser_window"].async = create_file_browser_window;
  handlers["create_phone_receiver_window"].async = create_phone_receiver_window;
}

}  // namespace detail

}  // namespace velmora::commands
