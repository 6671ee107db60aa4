// The phone's video surface: the records shared by its update command, its message handler and
// the pointer state, the region and digest of an update, the update itself, hiding, and the
// receiver's mute operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "platform/window_surface/x11_region.h"
#include "platform/window_surface/x11_video_surface.h"
#include "receiver/state.h"
#include "records/records/command_requests.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::window_surface {
class WindowSurface;
}

namespace velmora::receiver {

inline constexpr const char* kReceiverWindowLabel = "phone-receiver-window";

// "velmoracast_desktop::receiver::commands": the window and remote-control commands' lines.
const logging::LoggerPtr& receiver_commands_log();

// The geometry last applied to the surface. Main thread, except `valid`, which any hide
// clears, and width and height, which the pointer state reads as its bounds.
struct VideoSurfaceGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::atomic<std::int32_t> width{1};
  std::atomic<std::int32_t> height{1};
  std::int32_t radius = -1;  // so the first update never matches
  std::uint64_t cutouts_digest = 0;
  std::atomic<bool> valid{false};
  std::atomic<std::uint64_t> skip_count{0};
};

// What the surface's message handler saw of the mouse (main thread) for the pointer state (a
// runtime thread): latches and the wheel are taken with exchanges, positions read as they are.
struct VideoSurfacePointer {
  std::atomic<std::int32_t> origin_x{0};
  std::atomic<std::int32_t> origin_y{0};
  std::atomic<std::int32_t> client_x{0};
  std::atomic<std::int32_t> client_y{0};
  std::atomic<std::int32_t> window_x{0};
  std::atomic<std::int32_t> window_y{0};
  std::atomic<bool> left_down{false};
  std::atomic<bool> left_pressed{false};
  std::atomic<bool> left_released{false};
  std::atomic<bool> right_pressed{false};
  std::atomic<bool> middle_pressed{false};
  std::atomic<std::int32_t> wheel_delta{0};
};

struct VideoSurfaceRecords {
  VideoSurfaceGeometry geometry;
  VideoSurfacePointer pointer;
};

// The process's records.
VideoSurfaceRecords& video_surface_records();

// 64-bit FNV-1a over the cut-outs, one step per field (x, y, width, height, radius).
std::uint64_t cutouts_digest(const std::vector<records::VideoSurfaceCutout>& cutouts);

// The surface's window region: the outer rectangle, rounded by `radius` (the effective one,
// 0 for square corners), minus each cut-out that overlaps the surface.
window_surface::Region surface_region(std::int32_t width,
                                      std::int32_t height,
                                      std::int32_t radius,
                                      const std::vector<records::VideoSurfaceCutout>& cutouts);

// The surface's mouse messages (main thread): positions, latches, capture and wheel.
void handle_surface_message(VideoSurfaceRecords& records,
                            window_surface::VideoSurfaceLayer& layer,
                            window_surface::NativeWindow surface,
                            const window_surface::SurfaceMessage& message);

struct VideoSurfaceDeps {
  shell::Shell* shell = nullptr;
  // The receiver window's native handle.
  std::shared_ptr<window_surface::WindowSurface> window_surface;
  window_surface::VideoSurfaceLayerPtr layer;
  SharedReceiverState state;
  VideoSurfaceRecords* records = nullptr;
  // receiver_always_on_top.
  std::function<bool()> always_on_top;
};

struct VideoSurfaceUpdate {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool visible = false;
  std::vector<records::VideoSurfaceCutout> cutouts;
  std::optional<std::int32_t> radius;
};

// update_receiver_video_surface; main thread.
std::expected<void, std::string> update_receiver_video_surface(const VideoSurfaceDeps& deps,
                                                               const VideoSurfaceUpdate& update);

// Marks the geometry invalid and hides a recorded surface. Any thread.
void hide_receiver_video_surface(const SharedReceiverState& state,
                                 VideoSurfaceRecords& records,
                                 window_surface::VideoSurfaceLayer& layer);

// The saved mute flag and the pipeline's muted state. Any thread.
void set_receiver_muted(const SharedReceiverState& state, bool muted);
void mute_receiver_audio(const SharedReceiverState& state);
void restore_receiver_mute(const SharedReceiverState& state);

// get_receiver_video_size: the pipeline's effective crop, none without a pipeline or crop.
std::expected<std::optional<ReceiverVideoSize>, std::string>
get_receiver_video_size(const SharedReceiverState& state);

}  // namespace velmora::receiver
