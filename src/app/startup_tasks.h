// Tasks that the setup hook and the tray hand to the shared runtime: the receivers' starts, the
// media server's automatic start, and the tray's media-server toggle and folder entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"

namespace velmora::app {

boost::asio::awaitable<void> start_phone_receiver_task(App& app, SharedReceiverState state);
boost::asio::awaitable<void> start_cast_receiver_task(App& app);
boost::asio::awaitable<void> run_background_receiver_task(App& app, SharedReceiverState state);
boost::asio::awaitable<void> auto_start_media_server_task(App& app,
                                                          std::string path,
                                                          std::uint16_t port,
                                                          std::optional<std::string> username,
                                                          std::optional<std::string> password);
boost::asio::awaitable<void> toggle_media_server_task(App& app);
boost::asio::awaitable<void> open_media_library_task(App& app);

}  // namespace velmora::app
