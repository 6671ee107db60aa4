// Readers of the transcoding, device-command, failure-report and cut-out records.
#include "records/records/command_requests.h"

namespace velmora::records {

json::Result<TranscodeOptions> read_transcode_options_arg(std::string_view command,
                                                          const json::CommandPayload& payload) {
  return json::read_command_arg<TranscodeOptions>(command, "options", payload);
}

json::Result<SendCommandParams> read_send_command_params_arg(std::string_view command,
                                                             const json::CommandPayload& payload) {
  return json::read_command_arg<SendCommandParams>(command, "params", payload);
}

json::Result<MirrorFailureAutoUploadContext>
read_mirror_failure_context_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::read_command_arg<MirrorFailureAutoUploadContext>(command, "context", payload);
}

json::Result<std::vector<VideoSurfaceCutout>>
read_cutouts_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::read_command_arg<std::vector<VideoSurfaceCutout>>(command, "cutouts", payload);
}

json::Result<TranscodeOptions> deserialize_transcode_options(const json::Value& value) {
  return json::from_value<TranscodeOptions>(value);
}

json::Result<SendCommandParams> deserialize_send_command_params(const json::Value& value) {
  return json::from_value<SendCommandParams>(value);
}

json::Result<MirrorFailureAutoUploadContext>
deserialize_mirror_failure_context(const json::Value& value) {
  return json::from_value<MirrorFailureAutoUploadContext>(value);
}

json::Result<std::vector<VideoSurfaceCutout>>
deserialize_video_surface_cutouts(const json::Value& value) {
  return json::from_value<std::vector<VideoSurfaceCutout>>(value);
}

json::Result<VideoSurfaceCutout> deserialize_video_surface_cutout(const json::Value& value) {
  return json::from_value<VideoSurfaceCutout>(value);
}

json::Result<TranscodeOptions> visit_transcode_options(const json::Value& object) {
  return visit_record<TranscodeOptions>(object);
}

json::Result<SendCommandParams> visit_send_command_params(const json::Value& object) {
  return visit_record<SendCommandParams>(object);
}

json::Result<MirrorFailureAutoUploadContext>
visit_mirror_failure_context(const json::Value& object) {
  return visit_record<MirrorFailureAutoUploadContext>(object);
}

json::Result<VideoSurfaceCutout> visit_video_surface_cutout(const json::Value& object) {
  return visit_record<VideoSurfaceCutout>(object);
}

std::vector<std::string> describe_cutouts(const std::vector<VideoSurfaceCutout>& cutouts) {
  std::vector<std::string> out;
  out.reserve(cutouts.size());
  for (const auto& c : cutouts) {
    out.push_back("(" + std::to_string(c.x) + "," + std::to_string(c.y) + ") " +
                  std::to_string(c.width) + "x" + std::to_string(c.height));
  }
  return out;
}

}  // namespace velmora::records
