// Records the web user interface sends as command arguments: transcoding, a command message
// for a television, a failed mirroring start to report, and the video surface's cut-outs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/command_args.h"
#include "records/json/record.h"
#include "records/records/json_record.h"

namespace velmora::records {

inline constexpr std::string_view kMirrorFailureContextFileName =
    "mirror_failure_auto_upload_latest.json";

struct TranscodeOptions {
  std::string input_path;
  std::string output_dir;
  std::string format;
  std::string resolution;
  std::string quality;
  bool hdr_to_sdr = false;
};

struct SendCommandParams {
  std::string device_ip;
  std::uint16_t device_port = 0;
  std::string event_name;
  // Kept exactly as sent; null is a value here, not an absent field.
  json::Value event_data;
};

struct MirrorFailureAutoUploadContext {
  std::string protocol;
  std::optional<std::string> transport;
  std::string stage;
  std::optional<std::string> reason;
  std::string error;
  std::optional<std::string> attempt_id;
  std::optional<std::string> device_name;
  std::optional<std::string> device_ip;
  std::optional<std::string> source_id;
  // ISO 8601 UTC time of the failure, as the web user interface sends it.
  std::string triggered_at;
};

// Device pixels relative to the surface's top-left corner, so x and y may be negative.
struct VideoSurfaceCutout {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t radius = 0;
};

// Command arguments: failures come back as the full "invalid args" text.
json::Result<TranscodeOptions> read_transcode_options_arg(std::string_view command,
                                                          const json::CommandPayload& payload);
json::Result<SendCommandParams> read_send_command_params_arg(std::string_view command,
                                                             const json::CommandPayload& payload);
json::Result<MirrorFailureAutoUploadContext>
read_mirror_failure_context_arg(std::string_view command, const json::CommandPayload& payload);
json::Result<std::vector<VideoSurfaceCutout>> read_cutouts_arg(std::string_view command,
                                                               const json::CommandPayload& payload);

// From a JSON value in either shape.
json::Result<TranscodeOptions> deserialize_transcode_options(const json::Value& value);
json::Result<SendCommandParams> deserialize_send_command_params(const json::Value& value);
json::Result<MirrorFailureAutoUploadContext>
deserialize_mirror_failure_context(const json::Value& value);
json::Result<std::vector<VideoSurfaceCutout>>
deserialize_video_surface_cutouts(const json::Value& value);
json::Result<VideoSurfaceCutout> deserialize_video_surface_cutout(const json::Value& value);

// From a JSON object only.
json::Result<TranscodeOptions> visit_transcode_options(const json::Value& object);
json::Result<SendCommandParams> visit_send_command_params(const json::Value& object);
json::Result<MirrorFailureAutoUploadContext>
visit_mirror_failure_context(const json::Value& object);
json::Result<VideoSurfaceCutout> visit_video_surface_cutout(const json::Value& object);

// One "(x,y) WxH" text per cut-out, in list order; the radius is not shown.
std::vector<std::string> describe_cutouts(const std::vector<VideoSurfaceCutout>& cutouts);

}  // namespace velmora::records

VELMORA_RECORDS_JSON(TranscodeOptions,
                     field("input_path", &R::input_path),
                     field("output_dir", &R::output_dir),
                     field("format", &R::format),
                     field("resolution", &R::resolution),
                     field("quality", &R::quality),
                     field("hdr_to_sdr", &R::hdr_to_sdr));

VELMORA_RECORDS_JSON(SendCommandParams,
                     field("device_ip", &R::device_ip),
                     field("device_port", &R::device_port),
                     field("event_name", &R::event_name),
                     field("event_data", &R::event_data));

VELMORA_RECORDS_JSON(MirrorFailureAutoUploadContext,
                     field("protocol", &R::protocol),
                     field("transport", &R::transport),
                     field("stage", &R::stage),
                     field("reason", &R::reason),
                     field("error", &R::error),
                     field("attempt_id", &R::attempt_id),
                     field("device_name", &R::device_name),
                     field("device_ip", &R::device_ip),
                     field("source_id", &R::source_id),
                     field("triggered_at", &R::triggered_at));

VELMORA_RECORDS_JSON(VideoSurfaceCutout,
                     field("x", &R::x),
                     field("y", &R::y),
                     field("width", &R::width),
                     field("height", &R::height),
                     field("radius", &R::radius).or_default(0));
