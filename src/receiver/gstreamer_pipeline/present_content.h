// Where the phone's picture lies inside a decoded frame (a sparse scan for what is not
// near-black), the landscape decision that needs two agreeing scans to flip, and the crop the
// presenter shows. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "receiver/gstreamer_pipeline/present_geometry.h"
#include "receiver/media_sink.h"

namespace velmora::receiver {

// The smallest rectangle holding every lit sample of a BGRA frame, widened by two grid steps
// on each side. stride < 0: rows are stored bottom to top. None for a black frame or a buffer
// shorter than height * |stride|.
std::optional<ReceiverVideoSize> frame_content_bounds(std::int32_t width,
                                                      std::int32_t height,
                                                      std::int64_t stride,
                                                      std::span<const std::uint8_t> pixels);

enum class Orientation { none, landscape, portrait };

// What the sample handler learnt from the frames it measured; reset by the pipeline's start.
struct ContentDetectionState {
  std::optional<ReceiverVideoSize> bounds;
  Orientation landscape = Orientation::none;  // none: undecided
  Orientation pending_orientation = Orientation::none;
  std::uint32_t pending_streak = 0;

  friend bool operator==(const ContentDetectionState&, const ContentDetectionState&) = default;
};

// One detection's say on `landscape`: the first decides, agreement clears the pending flip, two
// disagreeing detections in a row flip it. `sample` is landscape or portrait.
void vote_orientation(ContentDetectionState& state, Orientation sample);

// The crop shown for a W x H frame: the whole frame when landscape; else the phone's declared
// rectangle when it is for this frame size and portrait-compatible; else the detected bounds
// for this size; else the whole frame.
CropRect choose_present_crop(std::int32_t width,
                             std::int32_t height,
                             Orientation landscape,
                             const std::optional<ReceiverVideoSize>& display_info,
                             const std::optional<ReceiverVideoSize>& detected);

}  // namespace velmora::receiver
