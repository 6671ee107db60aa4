// The state's dependencies on the running application, and the session's commands.
#include "native_webrtc/native_webrtc_registration.h"

#include <memory>

#include "diagnostics/context.h"
#include "ipc/ipc.h"
#include "native_webrtc/receiver_issues.h"
#include "native_webrtc/recommendation_commands.h"
#include "native_webrtc/session/session_commands.h"
#include "native_webrtc/state.h"
#include "platform/host_query/network_query.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {

void register_native_webrtc(app::FeatureRegistration& site) {
  app::App& app = site.app;
  StateDeps deps{.emit = ipc::emit_value,
                 .log_dir = [] { return paths::log_dir(); },
                 .spawn =
                     [&app](boost::asio::awaitable<void> task, std::string name) {
                       app.spawn(std::move(task), std::move(name));
                     }};
  app.states.native_webrtc = std::make_shared<NativeWebRTCState>(std::move(deps));
  register_native_webrtc_session_commands(site.commands, {.state = app.states.native_webrtc,
                                                          .blocking = &app.runtime.blocking(),
                                                          .session = default_session_deps()});
  register_receiver_issue_command(site.commands, app.states.native_webrtc, app.runtime.blocking());
  register_recommendation_commands(site.commands,
                                   {.recommendation = default_recommendation_deps(),
                                    .diagnostics = {.context = diagnostics::default_context(),
                                                    .blocking = &app.runtime.blocking(),
                                                    .network = &host_query::network()}});
}

}  // namespace velmora::native_webrtc
