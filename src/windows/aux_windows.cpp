// The window commands. They run as runtime tasks; every window call hops to the main thread,
// and the lookup and the build are two separate steps there.
#include "windows/aux_windows.h"

#include <memory>

#include "base/base64.h"

namespace velmora::windows {

std::string file_browser_route(const std::optional<std::string>& target) {
  if (!target) {
    return "/file-browser";
  }
  return "/file-browser?payload=" + base::base64url_encode(*target);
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

namespace {

using Outcome = std::expected<void, std::string>;
using SharedDeps = std::shared_ptr<const WindowsDeps>;

boost::asio::awaitable<Outcome> on_main(const SharedDeps& deps, std::function<Outcome()> work) {
  auto task = base::run_via<Outcome>(deps->post_to_main, std::move(work));
  auto outcome = co_await std::move(task);
  co_return outcome;
}

boost::asio::awaitable<Outcome> create_tv_window(SharedDeps deps) {
  std::function<Outcome()> work = [deps]() -> Outcome {
    shell::Shell& shell = *deps->shell;
    if (shell.window_exists(shell::kTvConsoleWindow)) {
      // Focus only: a minimised console stays minimised.
      (void)shell.set_focus(shell::kTvConsoleWindow);
      return {};
    }
    return shell.create_window(tv_console_window_options());
  };
  auto task = on_main(deps, std::move(work));
  co_return co_await std::move(task);
}

boost::asio::awaitable<Outcome> create_debug_log_window(SharedDeps deps) {
  std::function<Outcome()> work = [deps]() -> Outcome {
    shell::Shell& shell = *deps->shell;
    if (shell.window_exists(shell::kDebugLogWindow)) {
      (void)shell.show(shell::kDebugLogWindow);
      (void)shell.set_focus(shell::kDebugLogWindow);
      return {};
    }
    return shell.create_window(debug_log_window_options());
  };
  auto task = on_main(deps, std::move(work));
  co_return co_await std::move(task);
}

boost::asio::awaitable<Outcome> create_file_browser_window(SharedDeps deps,
                                                           std::optional<std::string> target) {
  std::function<Outcome()> work = [deps, target]() -> Outcome {
    shell::Shell& shell = *deps->shell;
    if (shell.window_exists(shell::kFileBrowserWindow)) {
      (void)shell.show(shell::kFileBrowserWindow);
      (void)shell.set_focus(shell::kFileBrowserWindow);
      // The open page keeps its address; the new target reaches it as an event.
      if (target && deps->emit) {
        deps->emit("file-browser-open-target", json::Value(*target));
      }
      return {};
    }
    return shell.create_window(file_browser_window_options(target));
  };
  auto task = on_main(deps, std::move(work));
  co_return co_await std::move(task);
}

}  // namespace

std::expected<void, std::string> open_main_devtools(shell::Shell& shell) {
  if (!shell.window_exists(shell::kMainWindow)) {
    return std::unexpected(std::string("未找到主窗口"));
  }
  shell::Shell* target = &shell;
  shell.post_to_main([target] { (void)target->open_devtools(shell::kMainWindow); });
  return {};
}

void register_windows_commands(commands::CommandRegistry& registry, WindowsDeps deps) {
  auto shared = std::make_shared<const WindowsDeps>(std::move(deps));
  registry.async("create_tv_window", [shared] { return create_tv_window(shared); });
  registry.async("create_debug_log_window", [shared] { return create_debug_log_window(shared); });
  registry.async("create_file_browser_window", [shared](std::optional<std::string> target) {
    return create_file_browser_window(shared, std::move(target));
  });
  registry.sync("open_main_devtools", [shared] { return open_main_devtools(*shared->shell); });
}

}  // namespace velmora::windows
