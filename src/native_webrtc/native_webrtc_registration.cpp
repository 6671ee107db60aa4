// The state's dependencies on the running application, and the session's commands.
#include "native_webrtc/native_webrtc_registration.h"

#include <memory>

#include "ipc/ipc.h"
#include "native_webrtc/session/session_commands.h"
#include "native_webrtc/state.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {

void register_native_webrtc(app::FeatureRegistration& site) {
  app::App& app = site.app;
  StateDeps deps{
      .emit = [](const std::string& name, const json::Value& payload) { ipc::emit(name, payload); },
      .log_dir = [] { return paths::log_dir(); },
      .spawn =
          [&app](boost::asio::awaitable<void> task, std::string name) {
            app.spawn(std::move(task), std::move(name));
          }};
  app.states.native_webrtc = std::make_shared<NativeWebRTCState>(std::move(deps));
  register_native_webrtc_session_commands(site.commands, {.state = app.states.native_webrtc,
                                                          .blocking = &app.runtime.blocking(),
                                                          .session = default_session_deps()});
}

}  // namespace velmora::native_webrtc
