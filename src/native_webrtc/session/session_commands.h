// The session's commands: start, answer, candidate, fit mode, keyframe and stop. Each runs its
// body on the blocking pool, where the `running` gate may be waited for.
#pragma once

#include <memory>

#include "commands/registry.h"
#include "native_webrtc/session/session.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace velmora::native_webrtc {

struct SessionCommandDeps {
  std::shared_ptr<NativeWebRTCState> state;
  boost::asio::thread_pool* blocking = nullptr;
  SessionDeps session;
};

void register_native_webrtc_session_commands(commands::CommandRegistry& registry,
                                             SessionCommandDeps deps);

}  // namespace velmora::native_webrtc
