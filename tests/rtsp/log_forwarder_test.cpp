#include <gtest/gtest.h>

#include "rtsp/log_forwarder.h"

namespace velmora::rtsp {
namespace {

constexpr auto kOut = ChildEventKind::stdout_line;
constexpr auto kErr = ChildEventKind::stderr_line;

struct ForwardCase {
  const char* name;
  std::string_view label;
  ChildEventKind kind;
  std::string text;
  std::optional<std::string> forwarded;  // none: dropped
  const char* hypothesis = nullptr;      // the debug report's, none: no report
};

TEST(LogForwarderTest, FiltersPrefixesAndReports) {
  const std::string ms(kMediaServerLabel);
  const ForwardCase cases[] = {
      {"api dump host header", kMediaServerLabel, kOut, "Host : 127.0.0.1:39345", std::nullopt},
      {"same line on stderr", kMediaServerLabel, kErr, "Host : 127.0.0.1:39345",
       "[RTSP ZLMediaKit] Host : 127.0.0.1:39345"},
      {"exact marker", kMediaServerLabel, kOut, "# header:", std::nullopt},
      {"marker with more text", kMediaServerLabel, kOut, "# header: x",
       "[RTSP ZLMediaKit STDOUT] # header: x"},
      {"api request line", kMediaServerLabel, kOut, "GET /index/api/getMediaList?x=1",
       std::nullopt},
      {"session end", kMediaServerLabel, kOut, "I ~mediakit::RtspSession(1)", std::nullopt},
      {"player gone", kMediaServerLabel, kOut, "x RTSP播放器(//)断开:end of file", std::nullopt},
      {"ordinary line trimmed", kMediaServerLabel, kOut, "  listening on 8554 \r",
       "[RTSP ZLMediaKit STDOUT] listening on 8554"},
      {"only spaces", kMediaServerLabel, kOut, "    ", std::nullopt},
      {"only spaces on stderr", kFfmpegLabel, kErr, " \t ", std::nullopt},
      {"pixel format chatter", kFfmpegLabel, kErr, "Selected pixel format nv12", std::nullopt},
      {"chatter with Error", kFfmpegLabel, kErr, "Error: Selected pixel format",
       "[RTSP FFmpeg] Error: Selected pixel format"},
      {"chatter with error", kFfmpegLabel, kErr, "bgr0 conversion error",
       "[RTSP FFmpeg] bgr0 conversion error"},
      {"chatter with Failed", kFfmpegLabel, kErr, "Failed to open bgr0",
       "[RTSP FFmpeg] Failed to open bgr0"},
      {"chatter with Invalid", kFfmpegLabel, kErr, "Invalid argument for 0rgb",
       "[RTSP FFmpeg] Invalid argument for 0rgb"},
      {"chatter from another label", "Other", kErr, "Selected pixel format",
       "[Other] Selected pixel format"},
      {"ffmpeg chatter on stdout is kept", kFfmpegLabel, kOut, "nv12", "[RTSP FFmpeg STDOUT] nv12"},
      {"media server noise from ffmpeg is kept", kFfmpegLabel, kOut, "Host : x",
       "[RTSP FFmpeg STDOUT] Host : x"},
      {"progress on stderr", kFfmpegLabel, kErr, "frame=  10 fps=30 speed=1.0x",
       "[RTSP FFmpeg] frame=  10 fps=30 speed=1.0x", "B"},
      {"speed alone on stderr", kFfmpegLabel, kErr, "size=1kB speed=1.0x",
       "[RTSP FFmpeg] size=1kB speed=1.0x", "B"},
      {"speed alone on stdout", kFfmpegLabel, kOut, "size=1kB speed=1.0x",
       "[RTSP FFmpeg STDOUT] size=1kB speed=1.0x"},
      {"input on stderr", kFfmpegLabel, kErr, "Input #0, gdigrab, from 'desktop':",
       "[RTSP FFmpeg] Input #0, gdigrab, from 'desktop':", "A"},
      {"stream on stdout", kFfmpegLabel, kOut, "Stream #0:0: Video: h264",
       "[RTSP FFmpeg STDOUT] Stream #0:0: Video: h264", "A"},
      {"progress on stdout", kFfmpegLabel, kOut, "frame=1", "[RTSP FFmpeg STDOUT] frame=1", "B"},
      {"no report for the media server", kMediaServerLabel, kErr, "Stream #0 frame=1",
       "[RTSP ZLMediaKit] Stream #0 frame=1"},
      {"invalid UTF-8", "Other", kOut,
       "a\xff"
       "b",
       "[Other STDOUT] a\xef\xbf\xbd"
       "b"},
      {"secret masked", kMediaServerLabel, kErr, "GET /index/api/x?secret=abc-def&app=live",
       "[RTSP ZLMediaKit] GET /index/api/x?secret=***&app=live"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = forward_child_event(c.label, ChildEvent{c.kind, c.text, std::nullopt});
    ASSERT_EQ(got.has_value(), c.forwarded.has_value());
    if (!got) {
      continue;
    }
    EXPECT_EQ(got->text, *c.forwarded);
    ASSERT_EQ(got->report.has_value(), c.hypothesis != nullptr);
    if (got->report) {
      const bool on_stdout = c.kind == kOut;
      EXPECT_EQ(got->report->run_id, "pre-fix");
      EXPECT_EQ(got->report->hypothesis_id, c.hypothesis);
      EXPECT_EQ(got->report->location, on_stdout ? "legacy_rtsp:spawn_log_forwarder:stdout"
                                                 : "legacy_rtsp:spawn_log_forwarder:stderr");
      EXPECT_EQ(got->report->message, on_stdout ? "[DEBUG] RTSP FFmpeg stdout snapshot"
                                                : "[DEBUG] RTSP FFmpeg stderr snapshot");
      json::Value data = json::Value::object();
      data["prefix"] = "RTSP FFmpeg";
      data["line"] = got->text.substr(got->text.find("] ") + 2);
      EXPECT_EQ(got->report->data, data);
    }
  }
}

TEST(LogForwarderTest, ErrorAndTerminationTexts) {
  const std::string label(kFfmpegLabel);
  EXPECT_EQ(forward_child_event(label, {ChildEventKind::terminated, "", 0})->text,
            "[RTSP FFmpeg EXIT] Process terminated with code Some(0)");
  EXPECT_EQ(forward_child_event(label, {ChildEventKind::terminated, "", std::nullopt})->text,
            "[RTSP FFmpeg EXIT] Process terminated with code None");
  EXPECT_EQ(forward_child_event(label, {ChildEventKind::error, "pipe broke", std::nullopt})->text,
            "[RTSP FFmpeg ERROR] pipe broke");
}

TEST(LogForwarderTest, MaskSecretValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"no secret here", "no secret here"},
      {"?secret=4f0e8a2d-96c1&app=live", "?secret=***&app=live"},
      {"secret=abc", "secret=***"},
      {"a secret= b", "a secret= b"},  // nothing to hide
      {"\"secret=x\" and secret=y z", "\"secret=***\" and secret=*** z"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(mask_secret_values(in), out) << in;
  }
}

}  // namespace
}  // namespace velmora::rtsp
