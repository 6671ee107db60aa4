// The application handle's helpers.
#include "app/app.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "logging/logging.h"

#ifndef VELMORA_WEBSITE_URL
#define VELMORA_WEBSITE_URL "https://velmora.tv/"
#endif

namespace velmora::app {

std::string_view website_url() {
  return VELMORA_WEBSITE_URL;
}

void App::spawn(boost::asio::awaitable<void> task, std::string name) {
  boost::asio::co_spawn(
      runtime.io(), std::move(task), [name = std::move(name)](std::exception_ptr error) {
        if (!error) {
          return;
        }
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          logging::get("velmoracast_desktop")->error("task {} failed: {}", name, e.what());
        } catch (...) {
          logging::get("velmoracast_desktop")->error("task {} failed", name);
        }
      });
}

bool bring_main_window_forward(App& app, bool unminimize) {
  if (!app.shell.window_exists(shell::kMainWindow)) {
    return false;
  }
  if (unminimize) {
    (void)app.shell.unminimize(shell::kMainWindow);
  }
  (void)app.shell.show(shell::kMainWindow);
  (void)app.shell.set_focus(shell::kMainWindow);
  return true;
}

}  // namespace velmora::app
