// The capture sources a user picks from (monitors, then windows), their identifiers, and the
// single full-size picture a thumbnail is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/capture.h"
#include "records/json/record.h"

namespace velmora::sources {

struct VideoSource {
  std::string id;
  std::string name;
  std::string type;
  std::optional<std::string> thumbnail;
  std::optional<std::string> app_icon;
  std::optional<std::uint32_t> monitor_index;
  std::optional<std::uint64_t> monitor_handle;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// Never fails: a list that cannot be read contributes nothing.
std::vector<VideoSource> get_video_sources(capture::SourceCapture& capture);

// Base64 of a 32 x 32 PNG; none when the window has no icon or encoding fails.
std::optional<std::string> get_window_app_icon(capture::SourceCapture& capture,
                                               std::uint32_t window_id);

// Blocks while it enumerates and captures: call it from a thread that may block.
capture::Snapshot capture_source_image(capture::SourceCapture& capture, std::string source_id);

}  // namespace velmora::sources

VELMORA_JSON_RECORD(velmora::sources::VideoSource,
                    field("id", &R::id),
                    field("name", &R::name),
                    field("type", &R::type),
                    field("thumbnail", &R::thumbnail),
                    field("app_icon", &R::app_icon),
                    field("monitor_index", &R::monitor_index),
                    field("monitor_handle", &R::monitor_handle),
                    field("x", &R::x),
                    field("y", &R::y),
                    field("width", &R::width),
                    field("height", &R::height));
