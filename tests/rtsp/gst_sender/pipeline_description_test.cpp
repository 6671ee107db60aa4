#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_capture.h"
#include "records/records/log_formatters.h"
#include "records/records/mirroring.h"
#include "rtsp/gst_sender/pipeline_description.h"

namespace velmora::rtsp {
namespace {

using records::CapturePlan;
using records::MirrorConfig;
using velmora::testing::FakeCapture;

constexpr std::string_view kCaptureQueue =
    "queue max-size-time=150000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream";
constexpr std::string_view kSink = "rtspclientsink name=rtsp_sink location=";
constexpr std::string_view kSinkTail =
    " protocols=tcp latency=0 rtx-time=0 publish-clock-mode=none";

CapturePlan plan(bool use_gdi,
                 std::optional<std::uint32_t> monitor = 0,
                 std::optional<std::string> crop = std::nullopt) {
  return CapturePlan{.name = "monitor_full",
                     .note = "note",
                     .source = "SRC",
                     .crop = std::move(crop),
                     .monitor = monitor,
                     .use_gdi = use_gdi};
}

FakeCapture one_monitor(std::uint32_t width = 1920, std::uint32_t height = 1080) {
  return FakeCapture(std::vector<capture::MonitorInfo>{
      {.handle = 7, .x = 0, .y = 0, .width = width, .height = height}});
}

// Whole descriptions, written out from the element list by hand.
TEST(RtspPipelineText, GoldenDescriptions) {
  struct Case {
    const char* name;
    std::string url;
    MirrorConfig config;
    WindowsVideoEncoder video;
    std::optional<WindowsAudioEncoder> audio;
    CapturePlan plan;
    std::string expected;
  };

  MirrorConfig motion_cover;
  motion_cover.width = 1280;
  motion_cover.height = 720;
  motion_cover.framerate = 60;
  motion_cover.bitrate = "8000kk";
  motion_cover.rtsp_profile = "motion";
  motion_cover.fit_mode = "cover";
  motion_cover.crop_w = 1000;
  motion_cover.crop_h = 1000;
  MirrorConfig fill;
  fill.fit_mode = "fill";
  fill.bitrate = "4000";
  const std::vector<Case> cases = {
      {"x264 in system memory, no audio, contain, defaults", "rtsp://192.168.1.5:8554/live/screen",
       MirrorConfig{}, WindowsVideoEncoder::x264enc, std::nullopt, plan(true),
       "SRC ! video/x-raw,framerate=30/1 ! " + std::string(kCaptureQueue) +
           " ! videoconvert ! videoscale ! "
           "video/x-raw,format=I420,width=1920,height=1080,pixel-aspect-ratio=1/1 ! compositor "
           "name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=0 sink_0::width=1920 "
           "sink_0::height=1080 ! video/x-raw,format=I420,width=1920,height=1080,"
           "pixel-aspect-ratio=1/1 ! x264enc tune=zerolatency speed-preset=veryfast bitrate=6000 "
           "key-int-max=30 bframes=0 ref=1 rc-lookahead=0 sync-lookahead=0 "
           "option-string=repeat-headers=1 aud=true ! h264parse config-interval=-1 ! queue "
           "max-size-buffers=5 max-size-bytes=0 max-size-time=0 ! rtsp_sink.sink_0 " +
           std::string(kSink) + "rtsp://127.0.0.1:8554/live/screen" + std::string(kSinkTail)},
      {"NVENC in D3D11 memory with a crop, AAC by libav, cover overhanging, motion",
       "rtsp://127.0.0.1:9000/live/abc", motion_cover, WindowsVideoEncoder::nvd3d11h264enc,
       WindowsAudioEncoder::avenc_aac, plan(false, 0, "videocrop top=1 right=2 bottom=3 left=4"),
       "SRC ! video/x-raw(memory:D3D11Memory),framerate=60/1 ! " + std::string(kCaptureQueue) +
           " ! d3d11download ! videoconvert ! videocrop top=1 right=2 bottom=3 left=4 ! "
           "videoscale ! video/x-raw,format=NV12,width=1280,height=1280,pixel-aspect-ratio=1/1 ! "
           "compositor name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=-280 "
           "sink_0::width=1280 sink_0::height=1280 ! video/x-raw,format=NV12,width=1280,"
           "height=720,pixel-aspect-ratio=1/1 ! nvd3d11h264enc bitrate=8000 max-bitrate=8000 "
           "vbv-buffer-size=8000 gop-size=30 bframes=0 rc-lookahead=0 zerolatency=true aud=true "
           "repeat-sequence-header=true preset=low-latency tune=ultra-low-latency rc-mode=cbr ! "
           "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
           "h264parse config-interval=-1 ! video/x-h264,profile=constrained-baseline,"
           "stream-format=byte-stream,alignment=au ! queue max-size-buffers=5 max-size-bytes=0 "
           "max-size-time=0 ! rtsp_sink.sink_0 wasapisrc loopback=true low-latency=true ! queue "
           "max-size-time=100000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream ! "
           "audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
           "avenc_aac bitrate=128000 ! aacparse ! queue max-size-buffers=5 max-size-bytes=0 "
           "max-size-time=0 ! rtsp_sink.sink_1 " +
           std::string(kSink) + "rtsp://127.0.0.1:9000/live/abc" + std::string(kSinkTail)},
      {"Media Foundation in D3D11 memory, AAC by Media Foundation, fill", "rtsp://host/live/x",
       fill, WindowsVideoEncoder::mfh264enc, WindowsAudioEncoder::mfaacenc, plan(false),
       "SRC ! video/x-raw(memory:D3D11Memory),framerate=30/1 ! " + std::string(kCaptureQueue) +
           " ! d3d11download ! videoconvert ! videoscale ! "
           "video/x-raw,format=NV12,width=1920,height=1080 ! mfh264enc bitrate=4000 rc-mode=cbr "
           "low-latency=true gop-size=30 ref=1 cabac=false ! video/x-h264,profile=constrained-"
           "baseline,stream-format=byte-stream,alignment=au ! h264parse config-interval=-1 ! "
           "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
           "queue max-size-buffers=5 max-size-bytes=0 max-size-time=0 ! rtsp_sink.sink_0 "
           "wasapisrc loopback=true low-latency=true ! queue max-size-time=100000000 "
           "max-size-buffers=0 max-size-bytes=0 leaky=downstream ! audioconvert ! audioresample "
           "! audio/x-raw,format=S16LE,rate=48000,channels=2 ! mfaacenc bitrate=128000 ! "
           "aacparse ! queue max-size-buffers=5 max-size-bytes=0 max-size-time=0 ! "
           "rtsp_sink.sink_1 " +
           std::string(kSink) + "rtsp://127.0.0.1:8554/live/x" + std::string(kSinkTail)},
      {"NVENC asked in system memory writes Media Foundation; Opus has no format nor parser",
       "not an address", fill, WindowsVideoEncoder::nvd3d11h264enc, WindowsAudioEncoder::opusenc,
       plan(true),
       "SRC ! video/x-raw,framerate=30/1 ! " + std::string(kCaptureQueue) +
           " ! videoconvert ! videoscale ! video/x-raw,format=NV12,width=1920,height=1080 ! "
           "mfh264enc bitrate=4000 rc-mode=cbr low-latency=true gop-size=30 ref=1 cabac=false ! "
           "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au ! "
           "h264parse config-interval=-1 ! video/x-h264,profile=constrained-baseline,"
           "stream-format=byte-stream,alignment=au ! queue max-size-buffers=5 max-size-bytes=0 "
           "max-size-time=0 ! rtsp_sink.sink_0 wasapisrc loopback=true low-latency=true ! queue "
           "max-size-time=100000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream ! "
           "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! opusenc "
           "bitrate=128000 ! queue max-size-buffers=5 max-size-bytes=0 max-size-time=0 ! "
           "rtsp_sink.sink_1 " +
           std::string(kSink) + "rtsp://127.0.0.1:8554/live/test" + std::string(kSinkTail)},
  };
  for (const auto& c : cases) {
    FakeCapture screens = one_monitor();
    EXPECT_EQ(build_windows_rtsp_pipeline(c.url, c.config, c.video, c.audio, c.plan, screens),
              c.expected)
        << c.name;
  }
}

// The values read from the request, seen through the x264 segment and the fit caps.
TEST(RtspPipelineText, ConfigValuesReachTheEncoderAndCaps) {
  struct Case {
    const char* name;
    MirrorConfig config;
    std::vector<std::string> expected_parts;
  };

  auto with = [](auto set) {
    MirrorConfig config;
    set(config);
    return config;
  };
  const std::vector<Case> cases = {
      {"one k", with([](MirrorConfig& c) { c.bitrate = "8000k"; }), {" bitrate=8000 "}},
      {"two k", with([](MirrorConfig& c) { c.bitrate = "8000kk"; }), {" bitrate=8000 "}},
      {"upper K fails", with([](MirrorConfig& c) { c.bitrate = "8000K"; }), {" bitrate=6000 "}},
      {"raised to 500", with([](MirrorConfig& c) { c.bitrate = "300"; }), {" bitrate=500 "}},
      {"leading plus", with([](MirrorConfig& c) { c.bitrate = "+7000"; }), {" bitrate=7000 "}},
      {"lone plus", with([](MirrorConfig& c) { c.bitrate = "+k"; }), {" bitrate=6000 "}},
      {"minus", with([](MirrorConfig& c) { c.bitrate = "-7000"; }), {" bitrate=6000 "}},
      {"above 32 bits",
       with([](MirrorConfig& c) { c.bitrate = "4294967296"; }),
       {" bitrate=6000 "}},
      {"largest 32 bits",
       with([](MirrorConfig& c) { c.bitrate = "4294967295"; }),
       {" bitrate=4294967295 "}},
      {"empty", with([](MirrorConfig& c) { c.bitrate = ""; }), {" bitrate=6000 "}},
      {"megabits", with([](MirrorConfig& c) { c.bitrate = "6m"; }), {" bitrate=6000 "}},
      {"frame rate 0 is 1, motion key interval at least 1",
       with([](MirrorConfig& c) {
         c.framerate = 0;
         c.rtsp_profile = "motion";
       }),
       {"framerate=1/1 ", "speed-preset=ultrafast ", "key-int-max=1 "}},
      {"motion halves the key interval",
       with([](MirrorConfig& c) {
         c.framerate = 25;
         c.rtsp_profile = "motion";
       }),
       {"framerate=25/1 ", "key-int-max=12 "}},
      {"other profile keeps it",
       with([](MirrorConfig& c) {
         c.framerate = 25;
         c.rtsp_profile = "Motion";
       }),
       {"speed-preset=veryfast ", "key-int-max=25 "}},
      {"capital Cover is contain",
       with([](MirrorConfig& c) {
         c.fit_mode = "Cover";
         c.crop_w = 1000;
         c.crop_h = 1000;
       }),
       {"sink_0::xpos=420 sink_0::ypos=0 sink_0::width=1080 sink_0::height=1080 "}},
      {"capital Fill is contain",
       with([](MirrorConfig& c) { c.fit_mode = "FILL"; }),
       {"compositor name=fit_comp"}},
      // The caps raise a width of 10 to 16, the source size of the last rule does not.
      {"small width",
       with([](MirrorConfig& c) {
         c.width = 10;
         c.height = 20;
       }),
       {"width=16,height=20,pixel-aspect-ratio=1/1 ! x264enc",
        "video/x-raw,format=I420,width=10,height=20,pixel-aspect-ratio=1/1 ! compositor"}},
  };
  for (const auto& c : cases) {
    // No monitor for the plan: the source size comes from the request.
    FakeCapture screens = one_monitor();
    const std::string text = build_windows_rtsp_pipeline("rtsp://127.0.0.1:8554/live/a", c.config,
                                                         WindowsVideoEncoder::x264enc, std::nullopt,
                                                         plan(true, std::nullopt), screens);
    for (const auto& part : c.expected_parts) {
      EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << part << "\n" << text;
    }
  }
}

// Which size the fit sees: the window, then the crop, then the plan's monitor, then the request.
TEST(RtspPipelineText, SourceSizeRulesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> source_id;
    bool crop;
    std::optional<std::uint32_t> plan_monitor;
    bool listings_fail;
    std::string expected_fit;  // the scaled size in the 1920x1080 frame, contain
  };

  const std::vector<Case> cases = {
      {"window by handle", "window-77", true, 0, false, "width=540,height=1080"},
      {"window with plus", "window-+77", true, 0, false, "width=540,height=1080"},
      {"window of zero size skipped, crop next", "window-78", true, 0, false,
       "width=1080,height=1080"},
      {"unknown window, crop next", "window-99", true, 0, false, "width=1080,height=1080"},
      {"window handle taken as 32 bits", "window-4294967373", true, 0, false,
       "width=1080,height=1080"},
      {"no crop: plan monitor", "window-99", false, 0, false, "width=1440,height=1080"},
      {"monitor not listed: request", std::nullopt, false, 3, false, "width=1920,height=1080"},
      {"listings fail: request", "window-77", false, 0, true, "width=1920,height=1080"},
  };
  for (const auto& c : cases) {
    MirrorConfig config;
    config.source_id = c.source_id;
    if (c.crop) {
      config.crop_w = 500;
      config.crop_h = 500;
    }
    // A 4:3 monitor, a portrait window and a window of no size.
    FakeCapture screens =
        c.listings_fail
            ? FakeCapture(std::unexpected("no display"), std::unexpected("no display"))
            : FakeCapture(std::vector<capture::MonitorInfo>{{.width = 1600, .height = 1200}},
                          std::vector<capture::WindowInfo>{
                              {.id = 78, .outer_width = 0, .outer_height = 300},
                              {.id = 77, .outer_width = 300, .outer_height = 600},
                              {.id = 77, .outer_width = 900, .outer_height = 900}});
    const std::string text = build_windows_rtsp_pipeline("rtsp://127.0.0.1:8554/live/a", config,
                                                         WindowsVideoEncoder::x264enc, std::nullopt,
                                                         plan(true, c.plan_monitor), screens);
    EXPECT_NE(text.find("format=I420," + c.expected_fit + ",pixel-aspect-ratio=1/1 ! compositor"),
              std::string::npos)
        << c.name << "\n"
        << text;
  }
}

TEST(RtspPipelineText, FitFilterForms) {
  EXPECT_EQ(build_fit_filter("fill", 1000, 1000, 1280, 720, "NV12"),
            "video/x-raw,format=NV12,width=1280,height=720");
  EXPECT_EQ(build_fit_filter("contain", 1000, 1000, 1920, 1080, "I420"),
            "video/x-raw,format=I420,width=1080,height=1080,pixel-aspect-ratio=1/1 ! compositor "
            "name=fit_comp background=black sink_0::xpos=420 sink_0::ypos=0 sink_0::width=1080 "
            "sink_0::height=1080 ! video/x-raw,format=I420,width=1920,height=1080,"
            "pixel-aspect-ratio=1/1");
  EXPECT_EQ(build_fit_filter("cover", 1000, 1000, 1920, 1080, "I420"),
            "video/x-raw,format=I420,width=1920,height=1920,pixel-aspect-ratio=1/1 ! compositor "
            "name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=-420 sink_0::width=1920 "
            "sink_0::height=1920 ! video/x-raw,format=I420,width=1920,height=1080,"
            "pixel-aspect-ratio=1/1");
  // A zero source gives the target at the origin whatever the mode.
  EXPECT_EQ(build_fit_filter("cover", 0, 1000, 640, 480, "I420"),
            "video/x-raw,format=I420,width=640,height=480,pixel-aspect-ratio=1/1 ! compositor "
            "name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=0 sink_0::width=640 "
            "sink_0::height=480 ! video/x-raw,format=I420,width=640,height=480,"
            "pixel-aspect-ratio=1/1");
}

TEST(RtspPublishAddress, SplitLocalAddressAndPort) {
  struct Case {
    std::string url;
    std::optional<std::pair<std::string, std::string>> split;
    std::string local;
    std::uint16_t port;
  };

  using Split = std::pair<std::string, std::string>;
  const std::vector<Case> cases = {
      {"rtsp://10.0.0.2:9000/live/abc", Split{"10.0.0.2:9000", "live/abc"},
       "rtsp://127.0.0.1:9000/live/abc", 9000},
      {"rtsp://tv.local/live/abc", Split{"tv.local", "live/abc"}, "rtsp://127.0.0.1:8554/live/abc",
       8554},
      {"rtsp://h:+9001/p", Split{"h:+9001", "p"}, "rtsp://127.0.0.1:+9001/p", 9001},
      {"rtsp://h:70000/p", Split{"h:70000", "p"}, "rtsp://127.0.0.1:70000/p", 8554},
      {"rtsp://h:x/p", Split{"h:x", "p"}, "rtsp://127.0.0.1:x/p", 8554},
      {"rtsp://[::1]:8000/p", Split{"[::1]:8000", "p"}, "rtsp://127.0.0.1:8000/p", 8000},
      {"rtsp://h:8000/", Split{"h:8000", ""}, "rtsp://127.0.0.1:8000/", 8000},
      {"rtsp://h:8000", std::nullopt, "rtsp://127.0.0.1:8554/live/test", 8554},
      {"RTSP://h:8000/p", std::nullopt, "rtsp://127.0.0.1:8554/live/test", 8554},
      {"http://h:8000/p", std::nullopt, "rtsp://127.0.0.1:8554/live/test", 8554},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_rtsp_url(c.url), c.split) << c.url;
    EXPECT_EQ(build_local_publish_url(c.url), c.local) << c.url;
    EXPECT_EQ(rtsp_url_port(c.url), c.port) << c.url;
  }
}

// The local address goes into a launch text: only plain ports and paths pass.
TEST(RtspPublishAddress, CheckedLocalAddress) {
  struct Case {
    std::string url;
    std::optional<std::string> local;  // absent: refused
  };

  const std::vector<Case> cases = {
      {"rtsp://10.0.0.2:9000/live/a-b.c_d~e/f", "rtsp://127.0.0.1:9000/live/a-b.c_d~e/f"},
      {"rtsp://h/live/x", "rtsp://127.0.0.1:8554/live/x"},
      {"garbage", "rtsp://127.0.0.1:8554/live/test"},
      {"rtsp://h:99999/live/x", "rtsp://127.0.0.1:99999/live/x"},
      {"rtsp://h:123456/live/x", std::nullopt},
      {"rtsp://h:/live/x", std::nullopt},
      {"rtsp://h:+80/live/x", std::nullopt},
      {"rtsp://h:80 ! fakesink/live/x", std::nullopt},
      {"rtsp://h:8554/live/x ! filesink location=/tmp/y", std::nullopt},
      {"rtsp://h:8554/live/x?a=1", std::nullopt},
      {"rtsp://h:8554/live/%41", std::nullopt},
      {"rtsp://h:8554/live/\"x\"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = checked_local_publish_url(c.url);
    if (c.local) {
      EXPECT_EQ(checked, *c.local) << c.url;
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), "invalid rtsp url: " + build_local_publish_url(c.url)) << c.url;
    }
  }
}

TEST(RtspPublishAddress, SidecarHintNamesTheProgramAndTheFolder) {
  const std::string hint = sidecar_not_ready_hint("MediaServer");
  EXPECT_TRUE(hint.starts_with("MediaServer sidecar is not ready on Windows. Run `powershell "
                               "-ExecutionPolicy Bypass -File scripts/setup_windows_binaries.ps1` "
                               "first so the teammate-built ZLMediaKit MediaServer and other "
                               "Windows binaries are copied into `"))
      << hint;
  EXPECT_TRUE(hint.ends_with("`.")) << hint;
}

}  // namespace
}  // namespace velmora::rtsp
