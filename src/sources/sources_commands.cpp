// Fixed refusals; the smoke test still requires its request argument.
#include "sources/sources_commands.h"

#include <string>

namespace velmora::sources {

namespace {

constexpr std::string_view kProbeText = "当前原生采集探针仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kListText = "当前原生采集源列表仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kMappingText =
    "当前屏幕映射调试入口仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kSmokeTestText =
    "当前原生采集试运行入口仅实现了 macOS ScreenCaptureKit 版本";

using Refusal = std::expected<void, std::string>;

Refusal refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

boost::asio::awaitable<Refusal> refuse_in_task(std::string_view text) {
  co_return refuse(text);
}

}  // namespace

void register_sources_commands(commands::CommandRegistry& registry) {
  registry.sync("probe_native_capture_backend", [] { return refuse(kProbeText); });
  registry.sync("list_native_capture_sources", [] { return refuse(kListText); });
  registry.async("debug_video_source_mapping", [] { return refuse_in_task(kMappingText); });
  registry.async("run_native_capture_smoke_test",
                 [](const json::Value&) { return refuse_in_task(kSmokeTestText); });
}

}  // namespace velmora::sources
