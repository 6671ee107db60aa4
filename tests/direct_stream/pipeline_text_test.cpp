// The launch text over the request's choices, the host's graphics verdict and the environment.
// Its own binary without GStreamer: the rows set environment variables, which is safe only
// while no other thread runs.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_stream/pipeline_compose.h"
#include "fakes/captured_log.h"

namespace velmora::direct_stream {
namespace {

// Two monitors side by side and one window.
class FixedDesktop : public capture::Capture {
public:
  std::expected<std::vector<capture::MonitorInfo>, std::string> list_monitors() override {
    return std::vector<capture::MonitorInfo>{{77, 0, 0, 1920, 1080}, {78, 1920, 0, 1280, 1024}};
  }

  std::expected<std::vector<capture::WindowInfo>, std::string> list_windows() override {
    return std::vector<capture::WindowInfo>{{4242, 800, 600}};
  }
};

// The pieces below are transcribed from the description's rules, not from the code.
std::string gdi(std::string monitor, std::string crop = "", bool legacy = false) {
  return "gdiscreencapsrc monitor=" + monitor + " do-timestamp=true cursor=true" +
         (crop.empty() ? "" : " ! " + crop) + " ! videorate ! video/x-raw,framerate=30/1 ! " +
         (legacy ? "videoconvert ! videoscale" : "videoscale ! videoconvert") + " !";
}

std::string d3d11(std::string source) {
  return "d3d11screencapturesrc " + source +
         " do-timestamp=true show-cursor=true ! video/x-raw(memory:D3D11Memory),framerate=30/1 ! "
         "d3d11download ! videoconvert ! videoscale !";
}

std::string fit(std::string format, int w, int h, int x, int y) {
  auto caps = [&](int cw, int ch) {
    return "\"video/x-raw,format=" + format + ",width=" + std::to_string(cw) +
           ",height=" + std::to_string(ch) + ",pixel-aspect-ratio=1/1\"";
  };
  return "capsfilter name=precompose_scale_caps caps=" + caps(w, h) +
         " ! compositor name=fit_comp background=black sink_0::xpos=" + std::to_string(x) +
         " sink_0::ypos=" + std::to_string(y) + " sink_0::width=" + std::to_string(w) +
         " sink_0::height=" + std::to_string(h) +
         " ! capsfilter name=fit_outcaps caps=" + caps(1280, 720);
}

const std::string kBaseline =
    "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au";

std::string x264(std::string preset, int gop) {
  return "x264enc name=video_enc tune=zerolatency speed-preset=" + preset +
         " bitrate=2500 key-int-max=" + std::to_string(gop) +
         " bframes=0 ref=1 rc-lookahead=0 sync-lookahead=0 option-string=repeat-headers=1 "
         "aud=true ! h264parse config-interval=-1 ! " +
         kBaseline + " !";
}

std::string mf(std::string low_latency, int gop) {
  return "mfh264enc name=video_enc bitrate=2500 max-bitrate=2500 rc-mode=cbr low-latency=" +
         low_latency + " gop-size=" + std::to_string(gop) + " ref=1 cabac=false ! " + kBaseline +
         " ! h264parse config-interval=-1 ! " + kBaseline + " !";
}

std::string video(std::string capture, std::string fit_text, std::string encoder) {
  return capture + " " + fit_text + " ! " + encoder +
         " appsink name=video_sink sync=false async=false drop=true max-buffers=3";
}

std::string audio(bool gain, bool mfaacenc) {
  return std::string(" wasapisrc loopback=true do-timestamp=true provide-clock=false "
                     "slave-method=none low-latency=true ! ") +
         (gain ? "volume name=audio_capture_gain volume=1.0 ! " : "") +
         "queue max-size-time=200000000 leaky=downstream ! audioconvert ! audioresample ! " +
         (mfaacenc ? "audio/x-raw,format=S16LE,rate=48000,channels=2"
                   : "audio/x-raw,format=F32LE,rate=48000,channels=2") +
         " ! tee name=audio_rms_tee ! " +
         (mfaacenc ? "mfaacenc bitrate=128000" : "avenc_aac bitrate=128000") +
         " ! aacparse ! audio/mpeg,mpegversion=4,stream-format=raw ! appsink name=audio_sink "
         "sync=false async=false drop=true max-buffers=50 audio_rms_tee. ! queue "
         "max-size-buffers=8 leaky=downstream ! appsink name=audio_rms_sink sync=false "
         "async=false drop=true max-buffers=8";
}

const std::string kDefaultGdi = gdi("0");
const std::string kFullI420 = fit("I420", 1280, 720, 0, 0);
const std::string kFullNv12 = fit("NV12", 1280, 720, 0, 0);
const std::string kDefaultVideo = video(kDefaultGdi, kFullI420, x264("veryfast", 30));

struct Row {
  const char* name;
  records::MirrorConfig capture;
  std::optional<std::string> capture_mode;
  std::optional<std::string> encoder;
  std::optional<std::string> mode;
  bool risky = false;
  std::map<std::string, std::string> env;  // QZC_DIRECT_* variables set for the row
  bool with_audio = false;
  bool mfaacenc = false;
  std::string expected;  // the whole text, or the failure message
  std::vector<std::string> warnings = {};
};

records::MirrorConfig monitor_index(std::uint32_t index) {
  records::MirrorConfig c;
  c.monitor_index = index;
  return c;
}

records::MirrorConfig monitor_handle(std::uint64_t handle) {
  records::MirrorConfig c;
  c.monitor_handle = handle;
  return c;
}

records::MirrorConfig window(bool with_crop) {
  records::MirrorConfig c;
  c.source_id = "window-4242";
  if (with_crop) {
    c.crop_x = -100;
    c.crop_y = 50;
    c.crop_w = 800;
    c.crop_h = 600;
  }
  return c;
}

constexpr const char* kRisk =
    "intel_gpu=true virtual_display_driver=false high_risk_amd_driver=false";

std::vector<Row> rows() {
  const std::string none_mfh = "mfh264enc";
  return {
      {"defaults", {}, {}, {}, {}, false, {}, false, false, kDefaultVideo},
      {"auto capture overrides mfh264enc",
       {},
       "auto",
       none_mfh,
       {},
       false,
       {},
       false,
       false,
       kDefaultVideo,
       {"compatibility mode overrides saved mfh264enc with x264enc"}},
      {"d3d11 with mfh264enc",
       {},
       "d3d11",
       none_mfh,
       {},
       false,
       {},
       false,
       false,
       video(d3d11("monitor-index=0"), kFullNv12, mf("true", 30))},
      {"d3d11 with mfh264enc on a risky host",
       {},
       "d3d11",
       none_mfh,
       {},
       true,
       {},
       false,
       false,
       kDefaultVideo,
       {std::string("compatibility mode overrides saved d3d11 capture with gdi (") + kRisk + ")",
        "compatibility mode overrides saved mfh264enc with x264enc"}},
      {"gdi with mfh264enc",
       {},
       "gdi",
       none_mfh,
       {},
       false,
       {},
       false,
       false,
       video(kDefaultGdi, kFullNv12, mf("true", 30))},
      {"gdi with x264enc for movies",
       {},
       "gdi",
       "x264enc",
       "movie",
       false,
       {},
       false,
       false,
       kDefaultVideo},
      {"movie on mfh264enc is not low latency",
       {},
       "gdi",
       none_mfh,
       "movie",
       false,
       {},
       false,
       false,
       video(kDefaultGdi, kFullNv12, mf("false", 30))},
      {"game halves the interval",
       {},
       {},
       {},
       "game",
       false,
       {},
       false,
       false,
       video(kDefaultGdi, kFullI420, x264("ultrafast", 15))},
      {"legacy scale in capitals",
       {},
       {},
       {},
       {},
       false,
       {{"QZC_DIRECT_LEGACY_SCALE", "TRUE"}},
       false,
       false,
       video(gdi("0", "", true), kFullI420, x264("veryfast", 30))},
      {"legacy scale yes is not on",
       {},
       {},
       {},
       {},
       false,
       {{"QZC_DIRECT_LEGACY_SCALE", "yes"}},
       false,
       false,
       kDefaultVideo},
      {"second monitor by index",
       monitor_index(1),
       {},
       {},
       {},
       false,
       {},
       false,
       false,
       video(gdi("1"), fit("I420", 900, 720, 190, 0), x264("veryfast", 30))},
      {"d3d11 monitor by handle",
       monitor_handle(78),
       "d3d11",
       {},
       {},
       false,
       {},
       false,
       false,
       video(d3d11("monitor-handle=78"), fit("I420", 900, 720, 190, 0), x264("veryfast", 30))},
      {"gdi window is cropped from its monitor",
       window(true),
       "gdi",
       {},
       {},
       false,
       {},
       false,
       false,
       video(gdi("0", "videocrop left=0 top=50 right=1220 bottom=430"),
             fit("I420", 840, 720, 220, 0), x264("veryfast", 30))},
      {"d3d11 window by handle",
       window(false),
       "d3d11",
       {},
       {},
       false,
       {},
       false,
       false,
       video(d3d11("window-handle=4242 capture-api=wgc"), fit("I420", 960, 720, 160, 0),
             x264("veryfast", 30))},
      {"gdi window without a position",
       window(false),
       "gdi",
       {},
       {},
       false,
       {},
       false,
       false,
       "Selected window has no horizontal position"},
      {"capture mode in capitals",
       {},
       "D3D11",
       {},
       {},
       false,
       {},
       false,
       false,
       "Unsupported Direct capture mode: D3D11"},
      {"unknown encoder",
       {},
       "gdi",
       "nvh264enc",
       {},
       false,
       {},
       false,
       false,
       "Unsupported Direct encoder: nvh264enc"},
      {"audio with compensation and avenc_aac",
       {},
       {},
       {},
       {},
       false,
       {},
       true,
       false,
       kDefaultVideo + audio(true, false)},
      {"audio with mfaacenc",
       {},
       {},
       {},
       {},
       false,
       {},
       true,
       true,
       kDefaultVideo + audio(true, true)},
      {"audio compensation OFF",
       {},
       {},
       {},
       {},
       false,
       {{"QZC_DIRECT_AUDIO_COMPENSATE", "OFF"}},
       true,
       false,
       kDefaultVideo + audio(false, false)},
      {"audio compensation no stays on",
       {},
       {},
       {},
       {},
       false,
       {{"QZC_DIRECT_AUDIO_COMPENSATE", "no"}},
       true,
       false,
       kDefaultVideo + audio(true, false)},
      {"process loopback asked without wasapi2src",
       {},
       {},
       {},
       {},
       false,
       {{"QZC_DIRECT_AUDIO_CAPTURE", "process-loopback"}},
       true,
       false,
       kDefaultVideo + audio(true, false),
       {"forced process loopback unavailable, falling back to device loopback"}},
      {"device loopback forced",
       {},
       "d3d11",
       none_mfh,
       {},
       false,
       {{"QZC_DIRECT_AUDIO_CAPTURE", "Device"}},
       true,
       true,
       video(d3d11("monitor-index=0"), kFullNv12, mf("true", 30)) + audio(true, true),
       {"audio capture forced to device loopback (QZC_DIRECT_AUDIO_CAPTURE)"}},
  };
}

TEST(DirectPipelineText, WholeLaunchTextsOverChoicesHostAndEnvironment) {
  constexpr const char* kAudioVariables[] = {"QZC_DIRECT_AUDIO_CAPTURE",
                                             "QZC_DIRECT_AUDIO_COMPENSATE"};
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    velmora::testing::CapturedLog log;
    for (const char* name : kAudioVariables) {
      auto set = row.env.find(name);
      if (set != row.env.end()) {
        setenv(name, set->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    DirectPipelineHost host;
    host.graphics_risk_reason = [&]() -> std::optional<std::string> {
      return row.risky ? std::optional<std::string>(kRisk) : std::nullopt;
    };
    host.env = [&](const char* name) -> std::optional<std::string> {
      auto found = row.env.find(name);
      return found != row.env.end() ? std::optional(found->second) : std::nullopt;
    };
    host.try_element = [](std::string_view) -> std::expected<void, std::string> {
      return {};
    };
    AudioCaptureHost audio_host;
    audio_host.process_id = 4321;
    audio_host.has_mfaacenc = row.mfaacenc;
    host.audio_text = [&](const AudioTextRequest& r) {
      return direct_audio_text(r, audio_host);
    };
    host.capture = std::make_shared<FixedDesktop>();

    DirectDescriptionRequest request;
    request.capture = &row.capture;
    request.width = 1280;
    request.height = 720;
    request.fps = 30;
    request.bitrate_kbps = 2500;
    request.mode = row.mode;
    request.capture_mode = row.capture_mode;
    request.encoder = row.encoder;
    request.with_audio = row.with_audio;
    auto composed = compose_direct_description(request, host);
    EXPECT_EQ(composed ? composed->text : composed.error(), row.expected);
    for (const auto& warning : row.warnings) {
      EXPECT_EQ(log.count_containing("warning|pontiro-tcp | " + warning), 1u) << warning;
    }
  }
  for (const char* name : kAudioVariables) {
    unsetenv(name);
  }
}

TEST(DirectPipelineText, EffectiveChoiceLineNamesGuardAndRequest) {
  velmora::testing::CapturedLog log;
  records::MirrorConfig capture;
  DirectPipelineHost host;
  host.graphics_risk_reason = [] {
    return std::optional<std::string>(kRisk);
  };
  host.env = [](const char*) {
    return std::optional<std::string>();
  };
  host.try_element = [](std::string_view) -> std::expected<void, std::string> {
    return {};
  };
  host.audio_text = [](const AudioTextRequest&) {
    return std::string();
  };
  host.capture = std::make_shared<FixedDesktop>();
  DirectDescriptionRequest request;
  request.capture = &capture;
  request.width = 1280;
  request.height = 720;
  request.fps = 1;
  request.bitrate_kbps = 900;
  request.capture_mode = "d3d11";
  request.mode = "game";
  auto composed = compose_direct_description(request, host);
  ASSERT_TRUE(composed) << composed.error();
  EXPECT_NE(composed->text.find("key-int-max=1 "), std::string::npos);
  EXPECT_EQ(log.find("effective_capture_mode"),
            std::string("info|pontiro-tcp | effective_capture_mode=gdi effective_encoder=x264enc "
                        "pipeline_contains_d3d11=false pipeline_contains_mfh264enc=false "
                        "requested_capture_mode=d3d11 capture_guard=") +
                kRisk);
  EXPECT_EQ(log.find("GDI 缩放顺序"),
            "info|pontiro-tcp | GDI 缩放顺序: videoscale ! videoconvert (legacy=false)");
}

}  // namespace
}  // namespace velmora::direct_stream
