// What an RTSP mirroring request turns into before any sender starts: the sender plan that the
// start sequence logs and follows, the switch that forces the ffmpeg sender, and the smaller
// plan each sender builds at its own start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/records/log_formatters.h"
#include "records/records/mirroring.h"

namespace velmora::rtsp {

using MirrorProtocol = records::PublisherProtocol;
using CaptureSourceKind = records::SourceKind;

enum class CaptureBackend {
  legacy_ffmpeg,
  macos_screencapturekit,
  windows_graphics_capture,
  unsupported
};
enum class VideoEncoderBackend {
  legacy_ffmpeg_x264,
  macos_videotoolbox_h264,
  windows_media_foundation_h264,
  unsupported
};
enum class PublisherBackend { legacy_sidecar_rtsp, native_rtsp, native_webrtc, unsupported };

// The texts the log lines print ("legacy_ffmpeg", ...).
std::string_view log_name(CaptureBackend backend);
std::string_view log_name(VideoEncoderBackend backend);
std::string_view log_name(PublisherBackend backend);
using records::log_name;

struct MigrationStage {
  MirrorProtocol protocol = MirrorProtocol::rtsp;
  CaptureBackend capture_backend = CaptureBackend::legacy_ffmpeg;
  CaptureBackend target_capture_backend = CaptureBackend::windows_graphics_capture;
};

// Only `publisher_backend` steers the start; the other fields are there for its log lines.
struct RtspSenderPlan {
  bool audio_requested = false;
  MirrorProtocol protocol = MirrorProtocol::rtsp;
  CaptureSourceKind source_kind = CaptureSourceKind::display;
  CaptureBackend active_capture_backend = CaptureBackend::legacy_ffmpeg;
  CaptureBackend preferred_native_backend = CaptureBackend::windows_graphics_capture;
  PublisherBackend publisher_backend = PublisherBackend::native_rtsp;
  bool legacy_sidecars = false;
  bool keeps_legacy_ffmpeg_bridge = false;
  VideoEncoderBackend active_encoder = VideoEncoderBackend::windows_media_foundation_h264;
  VideoEncoderBackend preferred_encoder = VideoEncoderBackend::windows_media_foundation_h264;
  CaptureBackend encoder_target_capture_backend = CaptureBackend::windows_graphics_capture;
  MigrationStage migration_stage;
};

struct WindowsRtspPlan {
  std::vector<std::string> notes;  // five lines, logged by the senders
  bool gstreamer_selected = true;
  bool audio_bridge_requested = false;
};

// QZ_WINDOWS_FFMPEG_RTSP, trimmed and lower-cased, is "1", "on", "yes" or "true". Read afresh on
// every call; any thread.
bool windows_ffmpeg_rtsp_forced();

// Reads the switch once; never fails.
RtspSenderPlan plan_rtsp_sender(const records::MirrorConfig& config);

WindowsRtspPlan build_windows_rtsp_plan(const records::MirrorConfig& config);

// The six "[RTSP] ..." lines that report a plan, in order.
std::vector<std::string> plan_log_lines(std::string_view rtsp_url,
                                        const records::MirrorConfig& config,
                                        const RtspSenderPlan& plan);

}  // namespace velmora::rtsp
