// Every body blocks on the gate or on GStreamer: each goes to the blocking pool and the task
// waits for its answer there.
#include "native_webrtc/session/session_commands.h"

#include <boost/asio/thread_pool.hpp>

#include "base/await.h"
#include "native_webrtc/session/live_controls.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Outcome = std::expected<void, std::string>;

boost::asio::awaitable<Outcome> on_pool(boost::asio::thread_pool& pool,
                                        std::function<Outcome()> body) {
  Outcome outcome = co_await base::run_blocking<Outcome>(pool, std::move(body));
  co_return outcome;
}

using Answer = std::expected<json::Value, std::string>;

boost::asio::awaitable<Answer> answer_on_pool(boost::asio::thread_pool& pool,
                                              std::function<Answer()> body) {
  Answer answer = co_await base::run_blocking<Answer>(pool, std::move(body));
  co_return answer;
}

}  // namespace

void register_native_webrtc_session_commands(commands::CommandRegistry& registry,
                                             SessionCommandDeps deps) {
  auto shared = std::make_shared<SessionCommandDeps>(std::move(deps));
  registry.async("start_native_webrtc", [shared](records::NativeWebRTCConfig config) {
    return on_pool(*shared->blocking, [shared, config = std::move(config)]() mutable {
      return start_native_webrtc(*shared->state, shared->session, std::move(config));
    });
  });
  registry.async("set_native_webrtc_answer", [shared](std::string sdp) {
    return on_pool(*shared->blocking, [shared, sdp = std::move(sdp)] {
      return set_native_webrtc_answer(*shared->state, sdp);
    });
  });
  registry.async("add_native_webrtc_candidate",
                 [shared](std::string candidate, std::int32_t index, std::string mid) {
                   return on_pool(*shared->blocking, [shared, candidate = std::move(candidate),
                                                      index, mid = std::move(mid)] {
                     return add_native_webrtc_candidate(*shared->state, candidate, index, mid);
                   });
                 });
  registry.async("update_native_webrtc_fit_mode", [shared](std::string fit_mode) {
    return on_pool(*shared->blocking, [shared, fit_mode = std::move(fit_mode)] {
      return update_native_webrtc_fit_mode(*shared->state, fit_mode);
    });
  });
  registry.async("request_native_webrtc_keyframe", [shared] {
    return answer_on_pool(*shared->blocking,
                          [shared] { return request_native_webrtc_keyframe(*shared->state); });
  });
  registry.async("stop_native_webrtc", [shared] {
    return on_pool(*shared->blocking, [shared]() -> Outcome {
      stop_native_webrtc(*shared->state);
      return {};
    });
  });
}

}  // namespace velmora::native_webrtc
