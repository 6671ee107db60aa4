// Argument reading and the bodies of the shell's own commands.
#include "app/commands.h"

#include <cstdint>

#include "app/file_actions.h"
#include "app/frame_tick.h"
#include "records/json/record.h"

namespace velmora::app {

namespace {

// The command-argument reader's failure forms; swapped for the shared reader once it lands.
template <class T>
std::expected<T, std::string> read_command_arg(const ipc::Call& call, const std::string& key) {
  auto fail = [&](std::string detail) {
    return std::unexpected("invalid args `" + key + "` for command `" + call.cmd + "`: " + detail);
  };
  const auto* value = std::get_if<json::Value>(&call.payload);
  if (value == nullptr) {
    return fail("command " + call.cmd + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  if (!value->is_object() || !value->contains(key)) {
    return fail("command " + call.cmd + " missing required key " + key);
  }
  auto read = json::from_value<T>((*value)[key]);
  if (!read) {
    return fail(read.error());
  }
  return std::move(*read);
}

void answer(ipc::Responder responder, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    std::move(responder).ok(nullptr);
  } else {
    std::move(responder).fail(outcome.error());
  }
}

}  // namespace

void handle_call(App& app, ipc::Call call, ipc::Responder responder) {
  const std::string& cmd = call.cmd;
  Launcher launch = [&app](const std::vector<std::string>& argv) {
    return app.shell.spawn_detached(argv);
  };
  if (cmd == "open_directory" || cmd == "show_in_folder" || cmd == "open_video_file") {
    auto path = read_command_arg<std::string>(call, "path");
    if (!path) {
      std::move(responder).fail(path.error());
      return;
    }
    if (cmd == "open_directory") {
      answer(std::move(responder), open_directory(launch, *path));
    } else if (cmd == "show_in_folder") {
      answer(std::move(responder), show_in_folder(launch, *path));
    } else {
      answer(std::move(responder), open_video_file(launch, *path));
    }
    return;
  }
  if (cmd == "start_frame_tick") {
    auto fps = read_command_arg<std::uint32_t>(call, "fps");
    if (!fps) {
      std::move(responder).fail(fps.error());
      return;
    }
    start_frame_tick(
        app.states.frame_tick, *fps,
        [&app](boost::asio::awaitable<void> task) { app.spawn(std::move(task), "frame_tick"); },
        real_frame_tick_deps());
    std::move(responder).ok(nullptr);
    return;
  }
  if (cmd == "stop_frame_tick") {
    stop_frame_tick(app.states.frame_tick);
    std::move(responder).ok(nullptr);
    return;
  }
  std::move(responder).fail("Command " + cmd + " not found");
}

}  // namespace velmora::app
