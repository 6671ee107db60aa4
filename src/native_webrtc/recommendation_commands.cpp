// Host queries and probe children block: those bodies run on the blocking pool.
#include "native_webrtc/recommendation_commands.h"

#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "base/await.h"
#include "native_webrtc/launch/launch_policy.h"
#include "native_webrtc/log.h"
#include "records/app_paths.h"

namespace velmora::native_webrtc {

namespace {

using RecommendationAnswer = std::expected<records::NativeWebRTCLaunchRecommendation, std::string>;

// The body is a named std::function: GCC 12 destroys a temporary one inside co_await twice.
boost::asio::awaitable<RecommendationAnswer> on_pool(boost::asio::thread_pool& pool,
                                                     std::function<RecommendationAnswer()> body) {
  RecommendationAnswer answer =
      co_await base::run_blocking<RecommendationAnswer>(pool, std::move(body));
  co_return answer;
}

// The host facts are queried anew at each call; the cache and the probe are left alone.
records::NativeWebRTCBootPolicy boot_policy(const RecommendationDeps& deps) {
  auto policy = resolve_boot_policy(paths::kAppVersion, deps.host_environment());
  native_log()->info("[Native WebRTC][BootPolicy] native_allowed={} preferred_protocol={} "
                     "strategy={} risk={} reason={}",
                     policy.native_allowed, policy.preferred_protocol, policy.strategy_id,
                     policy.risk_level, policy.reason);
  return policy;
}

using BootPolicyAnswer = std::expected<records::NativeWebRTCBootPolicy, std::string>;

boost::asio::awaitable<BootPolicyAnswer>
boot_policy_on_pool(std::shared_ptr<RecommendationCommandDeps> deps) {
  std::function<BootPolicyAnswer()> body = [deps]() -> BootPolicyAnswer {
    return boot_policy(deps->recommendation);
  };
  BootPolicyAnswer answer =
      co_await base::run_blocking<BootPolicyAnswer>(*deps->diagnostics.blocking, std::move(body));
  co_return answer;
}

boost::asio::awaitable<std::expected<bool, std::string>>
clear_cache(std::shared_ptr<RecommendationCommandDeps> deps) {
  co_return clear_launch_recommendation_cache(deps->recommendation.log_dir);
}

}  // namespace

void register_recommendation_commands(commands::CommandRegistry& registry,
                                      RecommendationCommandDeps deps) {
  auto shared = std::make_shared<RecommendationCommandDeps>(std::move(deps));
  registry.async(
      "resolve_native_webrtc_launch_recommendation", [shared](records::NativeWebRTCConfig config) {
        return on_pool(*shared->diagnostics.blocking, [shared, config = std::move(config)] {
          return resolve_native_webrtc_launch_recommendation(shared->recommendation, config);
        });
      });
  registry.async("get_native_webrtc_boot_policy", [shared] { return boot_policy_on_pool(shared); });
  registry.async("clear_native_webrtc_launch_recommendation_cache",
                 [shared] { return clear_cache(shared); });
  registry.async("collect_feedback_hardware_diagnostics",
                 [shared] { return collect_feedback_hardware_diagnostics(shared->diagnostics); });
}

}  // namespace velmora::native_webrtc
