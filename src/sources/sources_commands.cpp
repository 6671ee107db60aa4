// The listing and the pictures come from the display on the blocking pool, one connection per
// call; scaling and encoding of a thumbnail run in the command's task after the capture.
#include "sources/sources_commands.h"

#include <exception>
#include <functional>
#include <limits>
#include <string>

#include "base/await.h"
#include "base/base64.h"
#include "sources/png_image.h"
#include "sources/source_id.h"
#include "sources/video_source.h"

namespace velmora::sources {

namespace {

constexpr std::string_view kProbeText = "当前原生采集探针仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kListText = "当前原生采集源列表仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kMappingText =
    "当前屏幕映射调试入口仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::string_view kSmokeTestText =
    "当前原生采集试运行入口仅实现了 macOS ScreenCaptureKit 版本";
constexpr std::uint32_t kThumbnailBound = 320;

using Refusal = std::expected<void, std::string>;
using Picture = std::expected<std::optional<std::string>, std::string>;

Refusal refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

boost::asio::awaitable<Refusal> refuse_in_task(std::string_view text) {
  co_return refuse(text);
}

// The listing reads the display, which can stall: it holds a blocking thread, not a worker.
boost::asio::awaitable<std::vector<VideoSource>> list_sources(SourcesDeps deps) {
  std::vector<VideoSource> sources;
  std::function<std::vector<VideoSource>()> work = [capture = deps.capture] {
    auto screen = capture();
    return get_video_sources(*screen);
  };
  try {
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    auto task = base::run_blocking<std::vector<VideoSource>>(*deps.blocking, std::move(work));
    sources = co_await std::move(task);
  } catch (const std::exception&) {
    // The list never fails: what could not be read is left out.
    sources.clear();
  }
  co_return sources;
}

boost::asio::awaitable<Picture> thumbnail(SourcesDeps deps, std::string source_id) {
  capture::Snapshot snapshot = std::nullopt;
  std::function<capture::Snapshot()> work = [capture = deps.capture, id = std::move(source_id)] {
    auto screen = capture();
    return capture_source_image(*screen, id);
  };
  try {
    auto task = base::run_blocking<capture::Snapshot>(*deps.blocking, std::move(work));
    snapshot = co_await std::move(task);
  } catch (const std::exception& e) {
    snapshot = std::unexpected(std::string(e.what()));
  }
  if (!snapshot) {
    co_return std::unexpected(std::move(snapshot.error()));
  }
  if (!*snapshot) {
    co_return std::nullopt;
  }
  auto png = encode_png(fit_within(**snapshot, kThumbnailBound));
  if (!png) {
    co_return std::unexpected(std::move(png.error()));
  }
  co_return base::base64_encode(*png);
}

boost::asio::awaitable<Picture> source_app_icon(SourcesDeps deps, std::string source_id) {
  constexpr std::string_view kPrefix = "window-";
  const std::string_view id = source_id;
  if (id.size() < kPrefix.size() || !id.starts_with(kPrefix)) {
    co_return std::nullopt;
  }
  auto number =
      parse_unsigned(id.substr(kPrefix.size()), std::numeric_limits<std::uint32_t>::max());
  if (!number) {
    co_return std::unexpected("Invalid window source id: " + number.error());
  }
  std::optional<std::string> icon;
  std::function<std::optional<std::string>()> work = [capture = deps.capture,
                                                      n = static_cast<std::uint32_t>(*number)] {
    auto screen = capture();
    return get_window_app_icon(*screen, n);
  };
  try {
    auto task = base::run_blocking<std::optional<std::string>>(*deps.blocking, std::move(work));
    icon = co_await std::move(task);
  } catch (const std::exception&) {
    icon.reset();
  }
  co_return icon;
}

}  // namespace

void register_sources_commands(commands::CommandRegistry& registry, SourcesDeps deps) {
  registry.sync("probe_native_capture_backend", [] { return refuse(kProbeText); });
  registry.sync("list_native_capture_sources", [] { return refuse(kListText); });
  registry.async("debug_video_source_mapping", [] { return refuse_in_task(kMappingText); });
  registry.async("run_native_capture_smoke_test",
                 [](const json::Value&) { return refuse_in_task(kSmokeTestText); });
  registry.async("get_video_sources", [deps] { return list_sources(deps); });
  registry.async("get_thumbnail",
                 [deps](std::string source_id) { return thumbnail(deps, std::move(source_id)); });
  registry.async("get_source_app_icon", [deps](std::string source_id) {
    return source_app_icon(deps, std::move(source_id));
  });
}

}  // namespace velmora::sources
