// The capture-source commands: the list of monitors and windows, a thumbnail of one, a window's
// icon; and the native-capture entries, which only a macOS build implements and which answer
// their fixed refusals here.
#pragma once

#include <functional>

#include "commands/registry.h"
#include "platform/capture/capture.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::sources {

struct SourcesDeps {
  // Captures run here, several at once.
  boost::asio::thread_pool* blocking = nullptr;
  // One per command call: each call opens its own display connection.
  std::function<capture::SourceCapturePtr()> capture;
};

void register_sources_commands(commands::CommandRegistry& registry, SourcesDeps deps);

}  // namespace velmora::sources
