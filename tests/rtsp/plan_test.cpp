#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtsp/plan.h"

namespace velmora::rtsp {
namespace {

// Sets QZ_WINDOWS_FFMPEG_RTSP for one case and removes it afterwards.
class ForceSwitch {
public:
  explicit ForceSwitch(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("QZ_WINDOWS_FFMPEG_RTSP", value->c_str(), 1);
    } else {
      ::unsetenv("QZ_WINDOWS_FFMPEG_RTSP");
    }
  }

  ~ForceSwitch() { ::unsetenv("QZ_WINDOWS_FFMPEG_RTSP"); }
};

// A request with only the fields a case sets.
template <class F>
records::MirrorConfig request(F set) {
  records::MirrorConfig config;
  set(config);
  return config;
}

TEST(RtspForceSwitchTest, OnlyTheFourWordsForceFfmpeg) {
  const struct {
    std::optional<std::string> value;
    bool forced;
  } cases[] = {
      {std::nullopt, false}, {"1", true},        {" TRUE \t", true}, {"On", true},
      {"yes", true},         {"\ntrue\n", true}, {"2", false},       {"y", false},
      {"enabled", false},    {"", false},        {"tru e", false},   {"\xff\xfe", false},
  };

  for (const auto& c : cases) {
    ForceSwitch env(c.value);
    EXPECT_EQ(windows_ffmpeg_rtsp_forced(), c.forced) << c.value.value_or("<unset>");
    EXPECT_EQ(build_windows_rtsp_plan({}).gstreamer_selected, !c.forced);
  }
}

TEST(RtspSenderPlanTest, ForcedAndNativePlans) {
  for (bool forced : {false, true}) {
    ForceSwitch env(forced ? std::optional<std::string>("1") : std::nullopt);
    const RtspSenderPlan plan = plan_rtsp_sender({});
    EXPECT_EQ(log_name(plan.publisher_backend), forced ? "legacy_sidecar_rtsp" : "native_rtsp");
    EXPECT_EQ(plan.legacy_sidecars, forced);
    EXPECT_EQ(plan.keeps_legacy_ffmpeg_bridge, forced);
    EXPECT_EQ(log_name(plan.active_encoder),
              forced ? "legacy_ffmpeg_x264" : "windows_media_foundation_h264");
    // The rest never depends on the switch.
    EXPECT_EQ(log_name(plan.preferred_encoder), "windows_media_foundation_h264");
    EXPECT_EQ(log_name(plan.active_capture_backend), "legacy_ffmpeg");
    EXPECT_EQ(log_name(plan.preferred_native_backend), "windows_graphics_capture");
    EXPECT_EQ(log_name(plan.encoder_target_capture_backend), "windows_graphics_capture");
    EXPECT_EQ(log_name(plan.protocol), "Rtsp");
  }
}

TEST(RtspSenderPlanTest, SourceKindAndAudioFollowTheRequest) {
  ForceSwitch env(std::nullopt);

  const struct {
    const char* name;
    records::MirrorConfig config;
    const char* kind;
    bool audio;
  } cases[] = {
      {"nothing", {}, "Display", false},
      {"only crop_w", request([](auto& c) { c.crop_w = 10; }), "Area", false},
      {"only crop_h", request([](auto& c) { c.crop_h = 10; }), "Area", false},
      {"crop origin alone", request([](auto& c) { c.crop_x = c.crop_y = 5; }), "Display", false},
      {"window source", request([](auto& c) { c.source_id = "window-42"; }), "Display", false},
      {"audio false", request([](auto& c) { c.audio_enabled = false; }), "Display", false},
      {"audio true", request([](auto& c) { c.audio_enabled = true; }), "Display", true},
  };

  for (const auto& c : cases) {
    const RtspSenderPlan plan = plan_rtsp_sender(c.config);
    EXPECT_EQ(log_name(plan.source_kind), c.kind) << c.name;
    EXPECT_EQ(plan.audio_requested, c.audio) << c.name;
  }
}

TEST(RtspSenderPlanTest, SixLinesWithNoneForAnEmptyRequest) {
  ForceSwitch env(std::nullopt);
  const std::vector<std::string> expected = {
      "[RTSP] start_mirroring called: rtsp_url=rtsp://127.0.0.1:8554/live/a",
      "[RTSP] source=None monitor_index=None crop=(None,None,None,None)",
      "[RTSP] active_capture_backend=legacy_ffmpeg preferred_native_backend="
      "windows_graphics_capture publisher_backend=native_rtsp "
      "native_target_backend=windows_graphics_capture",
      "[RTSP] video_encoder active=windows_media_foundation_h264 "
      "preferred=windows_media_foundation_h264 "
      "encoder_target_capture_backend=windows_graphics_capture keeps_legacy_ffmpeg_bridge=false",
      "[RTSP] protocol=Rtsp source_kind=Display audio_requested=false legacy_sidecars=false",
      "[RTSP] current migration stage keeps publisher protocol=Rtsp capture_backend=legacy_ffmpeg "
      "target_capture_backend=windows_graphics_capture "
      "active_encoder=windows_media_foundation_h264 "
      "preferred_encoder=windows_media_foundation_h264",
  };
  EXPECT_EQ(plan_log_lines("rtsp://127.0.0.1:8554/live/a", {}, plan_rtsp_sender({})), expected);
}

TEST(RtspSenderPlanTest, LinesQuoteTextsAndShowForcedValues) {
  ForceSwitch env("yes");
  const records::MirrorConfig config = request([](auto& c) {
    c.audio_enabled = true;
    c.source_id = "window-\"7\"";
    c.monitor_index = 1;
    c.crop_x = -20;
    c.crop_y = 0;
    c.crop_w = 640;
    c.crop_h = 480;
  });
  const auto lines = plan_log_lines("u", config, plan_rtsp_sender(config));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "[RTSP] source=Some(\"window-\\\"7\\\"\") monitor_index=Some(1) "
                      "crop=(Some(-20),Some(0),Some(640),Some(480))");
  EXPECT_EQ(lines[2], "[RTSP] active_capture_backend=legacy_ffmpeg preferred_native_backend="
                      "windows_graphics_capture publisher_backend=legacy_sidecar_rtsp "
                      "native_target_backend=windows_graphics_capture");
  EXPECT_EQ(lines[3], "[RTSP] video_encoder active=legacy_ffmpeg_x264 "
                      "preferred=windows_media_foundation_h264 "
                      "encoder_target_capture_backend=windows_graphics_capture "
                      "keeps_legacy_ffmpeg_bridge=true");
  EXPECT_EQ(lines[4],
            "[RTSP] protocol=Rtsp source_kind=Area audio_requested=true legacy_sidecars=true");
}

TEST(WindowsRtspPlanTest, NotesFollowSwitchAndAudio) {
  for (bool forced : {false, true}) {
    for (bool audio : {false, true}) {
      ForceSwitch env(forced ? std::optional<std::string>("on") : std::nullopt);
      const WindowsRtspPlan plan =
          build_windows_rtsp_plan(request([audio](auto& c) { c.audio_enabled = audio; }));
      ASSERT_EQ(plan.notes.size(), 5u);
      EXPECT_EQ(plan.notes[0], "Windows RTSP 默认走进程内 GStreamer RTSP sender");
      EXPECT_EQ(plan.notes[3],
                forced ? "已通过 QZ_WINDOWS_FFMPEG_RTSP=1 临时回退到 ffmpeg sidecar sender"
                       : "当前 Windows RTSP 已切到 GStreamer sender 分支；如需临时回退，可设置 "
                         "QZ_WINDOWS_FFMPEG_RTSP=1");
      EXPECT_EQ(plan.notes[4],
                audio ? "音频已请求，优先使用 Windows 原生系统声音回采（WASAPI loopback）接入"
                      : "当前配置未请求音频，按纯视频 RTSP sender 启动");
      EXPECT_EQ(plan.audio_bridge_requested, audio);
      EXPECT_EQ(plan.gstreamer_selected, !forced);
    }
  }
}

}  // namespace
}  // namespace velmora::rtsp
