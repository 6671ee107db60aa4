// The direct-streaming commands: the start budget, the start, the stop, the fit-mode change
// of the running session and the relaunch of the television's app.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/managed_states.h"
#include "commands/registry.h"
#include "records/json/value.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velmora::direct_stream {

class RegistryGate;

struct DirectStreamDeps {
  app::StreamingState* state = nullptr;
  boost::asio::io_context* io = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  // Events of the channel loops to the web user interface.
  std::function<void(const std::string& name, const json::Value& payload)> emit;
  // Lives as long as the runtime; make_registry_gate() gives one.
  std::shared_ptr<RegistryGate> gate;
};

std::shared_ptr<RegistryGate> make_registry_gate(boost::asio::io_context& io);

void register_direct_stream_commands(commands::CommandRegistry& registry, DirectStreamDeps deps);

}  // namespace velmora::direct_stream
