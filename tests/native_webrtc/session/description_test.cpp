// The sender's launch text, joined from the plan: whole texts for the two backends and the
// fragments each choice of the plan changes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native_webrtc/session/description.h"

namespace velmora::native_webrtc {
namespace {

constexpr const char* kEncoder =
    "x264enc name=selected_encoder ! video/x-h264,profile=constrained-baseline";

DescriptionPlan plan_for(std::string backend) {
  DescriptionPlan plan;
  plan.effective.width = 1280;
  plan.effective.height = 720;
  plan.effective.framerate = 30;
  plan.effective.bitrate_kbps = 4000;
  plan.backend = std::move(backend);
  plan.encoder_element = kEncoder;
  plan.source_width = 1280;
  plan.source_height = 720;
  return plan;
}

TEST(SenderDescription, WholeTextsOfBothBackends) {
  const std::string fit = "compositor name=fit_comp background=black sink_0::xpos=0 sink_0::ypos=0 "
                          "sink_0::width=1280 sink_0::height=720 ! capsfilter name=fit_outcaps "
                          "caps=video/x-raw,width=1280,height=720,pixel-aspect-ratio=1/1";
  const std::string tail =
      ",pixel-aspect-ratio=1/1 ! " + fit +
      " ! videorate drop-only=true name=preencode_videorate ! capsfilter "
      "name=preencode_rate_caps caps=video/x-raw,framerate=30/1 ! identity "
      "name=sender_preenc_probe silent=true ! " +
      kEncoder +
      " ! h264parse name=h264parse config-interval=-1 ! identity name=sender_encoded_probe "
      "silent=true";
  auto d3d11 = build_sender_description(plan_for("d3d11"));
  ASSERT_TRUE(d3d11.has_value());
  EXPECT_EQ(d3d11->pipeline_str,
            "webrtcbin name=webrtc bundle-policy=max-bundle async-handling=true latency=0 "
            "d3d11screencapturesrc monitor-index=0 do-timestamp=true show-cursor=true ! "
            "capsfilter name=capture_rate_caps caps=video/x-raw(memory:D3D11Memory),"
            "framerate=30/1 ! queue name=video_input_queue leaky=downstream max-size-buffers=2 "
            "max-size-bytes=0 max-size-time=0 ! d3d11download ! videoconvert ! videoscale "
            "name=precompose_videoscale add-borders=false ! capsfilter "
            "name=precompose_scale_caps caps=video/x-raw,width=1280,height=720" +
                tail +
                " ! rtph264pay name=rtph264pay pt=96 mtu=1200 aggregate-mode=zero-latency ! "
                "queue name=rtp_output_queue leaky=downstream max-size-time=0 "
                "max-size-buffers=0 max-size-bytes=262144 ! identity name=sender_rtp_probe "
                "silent=true ! application/x-rtp,media=video,encoding-name=H264,payload=96 ! "
                "webrtc.sink_0");
  EXPECT_EQ(d3d11->video_fit_segment, fit);
  EXPECT_FALSE(d3d11->parse_refusal);

  DescriptionPlan gdi_plan = plan_for("gdi");
  gdi_plan.low_latency_mode = false;
  gdi_plan.effective.monitor_handle = 65537;
  gdi_plan.effective.monitor_index = 1;
  auto gdi = build_sender_description(gdi_plan);
  ASSERT_TRUE(gdi.has_value());
  EXPECT_EQ(gdi->pipeline_str,
            "webrtcbin name=webrtc bundle-policy=max-bundle async-handling=true latency=0 "
            "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true ! capsfilter "
            "name=capture_rate_caps caps=video/x-raw,framerate=30/1 ! queue "
            "name=video_input_queue leaky=downstream max-size-buffers=3 max-size-bytes=0 "
            "max-size-time=0 ! videoconvert ! videoscale name=precompose_videoscale "
            "add-borders=false ! capsfilter name=precompose_scale_caps "
            "caps=video/x-raw,width=1280,height=720" +
                tail +
                " ! rtph264pay name=rtph264pay pt=96 mtu=1400 ! queue name=rtp_output_queue "
                "max-size-time=500000000 max-size-buffers=0 max-size-bytes=0 ! identity "
                "name=sender_rtp_probe silent=true ! "
                "application/x-rtp,media=video,encoding-name=H264,payload=96 ! webrtc.sink_0");
}

struct CaptureCase {
  const char* name;
  const char* backend;
  std::optional<std::string> source_id;
  std::optional<std::uint64_t> handle;
  std::optional<std::uint32_t> index;
  std::optional<std::string> capture_api;
  const char* capture_src;
};

TEST(SenderDescription, CaptureSourceByBackendSourceAndApi) {
  const std::vector<CaptureCase> cases{
      {"d3d11 handle wgc", "d3d11", "monitor-0", 65537, 2, "wgc",
       "d3d11screencapturesrc monitor-handle=65537 capture-api=wgc do-timestamp=true "
       "show-cursor=true"},
      {"d3d11 handle no api", "d3d11", std::nullopt, 65537, std::nullopt, std::nullopt,
       "d3d11screencapturesrc monitor-handle=65537 do-timestamp=true show-cursor=true"},
      {"d3d11 index dxgi", "d3d11", std::nullopt, std::nullopt, 3, "dxgi",
       "d3d11screencapturesrc monitor-index=3 capture-api=dxgi do-timestamp=true "
       "show-cursor=true"},
      {"d3d11 window default api", "d3d11", "window-4242", 7, 1, std::nullopt,
       "d3d11screencapturesrc window-handle=4242 capture-api=wgc do-timestamp=true "
       "show-cursor=true"},
      {"d3d11 window dxgi", "d3d11", "window-4242", std::nullopt, std::nullopt, "dxgi",
       "d3d11screencapturesrc window-handle=4242 capture-api=dxgi do-timestamp=true "
       "show-cursor=true"},
      {"d3d11 window letters", "d3d11", "window-abc", std::nullopt, std::nullopt, std::nullopt,
       "d3d11screencapturesrc window-handle=0 capture-api=wgc do-timestamp=true "
       "show-cursor=true"},
      {"gdi ignores handle and api", "gdi", "monitor-1", 65537, std::nullopt, "wgc",
       "gdiscreencapsrc monitor=0 do-timestamp=true cursor=true"},
      {"gdi index", "gdi", std::nullopt, std::nullopt, 2, std::nullopt,
       "gdiscreencapsrc monitor=2 do-timestamp=true cursor=true"},
  };
  for (const auto& c : cases) {
    DescriptionPlan plan = plan_for(c.backend);
    plan.effective.source_id = c.source_id;
    plan.effective.monitor_handle = c.handle;
    plan.effective.monitor_index = c.index;
    plan.effective.capture_api = c.capture_api;
    auto d = build_sender_description(plan);
    ASSERT_TRUE(d.has_value()) << c.name;
    EXPECT_EQ(d->capture_src, c.capture_src) << c.name;
    EXPECT_NE(d->pipeline_str.find(" " + std::string(c.capture_src) + " ! capsfilter"),
              std::string::npos)
        << c.name;
    EXPECT_FALSE(d->parse_refusal) << c.name;
  }
}

TEST(SenderDescription, RefusesGdiWindowsAndUnsafeCaptureApi) {
  DescriptionPlan window = plan_for("gdi");
  window.effective.source_id = "window-12";
  auto refused = build_sender_description(window);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kGdiWindowRefusal);

  struct ApiCase {
    const char* value;
    bool refused;
  };

  for (const auto& c : std::vector<ApiCase>{{"wgc", false},
                                            {"Dx-gi_2", false},
                                            {"wgc ! fakesink", true},
                                            {"", true},
                                            {"a=b", true},
                                            {"\"q\"", true}}) {
    DescriptionPlan plan = plan_for("d3d11");
    plan.effective.capture_api = std::string(c.value);
    auto d = build_sender_description(plan);
    ASSERT_TRUE(d.has_value()) << c.value;
    if (c.refused) {
      ASSERT_TRUE(d->parse_refusal) << c.value;
      EXPECT_EQ(*d->parse_refusal, std::string("Failed to parse pipeline: invalid capture_api "
                                               "value \"") +
                                       c.value + "\"");
    } else {
      EXPECT_FALSE(d->parse_refusal) << c.value;
    }
  }
  // GDI leaves the value out of the text: nothing to refuse.
  DescriptionPlan gdi = plan_for("gdi");
  gdi.effective.capture_api = "wgc ! fakesink";
  EXPECT_FALSE(build_sender_description(gdi)->parse_refusal);
}

TEST(SenderDescription, AudioVerboseAndSnapshotBranch) {
  const std::string branch =
      "tee name=preencode_snapshot_tee preencode_snapshot_tee. ! queue leaky=downstream "
      "max-size-buffers=1 max-size-bytes=0 max-size-time=0 ! videoconvert ! capsfilter "
      "name=preencode_snapshot_caps caps=video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! "
      "identity name=preencode_snapshot_tap signal-handoffs=true silent=true ! fakesink "
      "sync=false async=false preencode_snapshot_tee. !";
  ASSERT_EQ(branch.size(), 373u);
  const std::filesystem::path path = "/dev/null/native-webrtc-preenc-contain.png";

  struct Case {
    bool audio;
    bool verbose;
    bool elements;
    bool with_path;
  };

  for (const auto& c : std::vector<Case>{{true, true, true, true},
                                         {false, false, true, false},
                                         {false, true, false, true},
                                         {true, false, true, true}}) {
    DescriptionPlan plan = plan_for("d3d11");
    plan.effective.audio_enabled = c.audio;
    plan.sender_verbose_logs = c.verbose;
    plan.snapshot_elements_available = c.elements;
    if (c.with_path) {
      plan.snapshot_path = path;
    }
    auto d = build_sender_description(plan);
    ASSERT_TRUE(d.has_value());
    const std::string& text = d->pipeline_str;
    const std::string silent = c.verbose ? " silent=false" : " silent=true";
    for (const char* probe : {"sender_preenc_probe", "sender_encoded_probe", "sender_rtp_probe"}) {
      EXPECT_NE(text.find(std::string("identity name=") + probe + silent), std::string::npos);
    }
    const bool snapshot = c.elements && c.with_path;
    EXPECT_EQ(text.find("preencode_snapshot_tee") != std::string::npos, snapshot);
    EXPECT_EQ(d->snapshot_path.has_value(), snapshot);
    if (snapshot) {
      EXPECT_NE(text.find(" ! " + branch + " videorate drop-only=true"), std::string::npos);
    }
    if (c.audio) {
      ASSERT_TRUE(d->audio_chain);
      EXPECT_TRUE(text.ends_with(" ! webrtc.sink_0 " + *d->audio_chain));
      EXPECT_TRUE(text.ends_with("queue max-size-buffers=16 max-size-bytes=0 max-size-time=0 ! "
                                 "webrtc.sink_1"));
    } else {
      EXPECT_FALSE(d->audio_chain);
      EXPECT_TRUE(text.ends_with(" ! webrtc.sink_0"));
    }
  }
}

TEST(SenderDescription, FitSizesComeFromTheLayout) {
  DescriptionPlan plan = plan_for("gdi");
  plan.source_width = 1920;
  plan.source_height = 1200;
  auto contain = build_sender_description(plan);
  ASSERT_TRUE(contain.has_value());
  EXPECT_EQ(contain->fit_mode, "contain");
  EXPECT_NE(contain->pipeline_str.find("caps=video/x-raw,width=1152,height=720,"
                                       "pixel-aspect-ratio=1/1 ! compositor name=fit_comp "
                                       "background=black sink_0::xpos=64 sink_0::ypos=0 "
                                       "sink_0::width=1152 sink_0::height=720"),
            std::string::npos)
      << contain->pipeline_str;
  plan.effective.fit_mode = "fill";
  auto fill = build_sender_description(plan);
  EXPECT_EQ(fill->fit_mode, "fill");
  EXPECT_NE(fill->pipeline_str.find("caps=video/x-raw,width=1280,height=720,pixel-aspect-ratio"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::native_webrtc
