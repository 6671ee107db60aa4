// The two mirroring commands that answer one fixed refusal on this platform, from their tasks.
#include "commands/detail/handlers.h"

namespace velmora::commands::detail {

namespace {

constexpr std::string_view kSourceMappingText =
    "当前屏幕映射调试入口仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kCaptureSmokeTestText =
    "当前原生采集试运行入口仅实现了 macOS ScreenCaptureKit 版本";

boost::asio::awaitable<Answer> debug_video_source_mapping(DispatchContext&, Payload) {
  co_return std::unexpected(std::string(kSourceMappingText));
}

boost::asio::awaitable<Answer> run_native_capture_smoke_test(DispatchContext&, Payload payload) {
  // The request is required even though nothing reads it.
  auto request =
      json::read_command_arg<json::Value>("run_native_capture_smoke_test", "request", payload);
  if (!request) {
    co_return std::unexpected(std::move(request.error()));
  }
  co_return std::unexpected(std::string(kCaptureSmokeTestText));
}

}  // namespace

void add_mirror_handlers(HandlerMap& handlers) {
  handlers["debug_video_source_mapping"].async = debug_video_source_mapping;
  handlers["run_native_capture_smoke_test"].async = run_native_capture_smoke_test;
}

}  // namespace velmora::commands::detail
