#include <filesystem>
#include <optional>
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "fakes/captured_log.h"
#include "fakes/temp_folder.h"
#include "native_webrtc/encoder.h"
#include "native_webrtc/encoder_test_functions.h"
#include "native_webrtc/gst_test_support.h"

namespace velmora::native_webrtc {
namespace {

records::NativeWebRTCConfig config(std::optional<std::string> mode,
                                   std::optional<std::string> hint,
                                   std::uint32_t kbps = 4000,
                                   std::optional<std::string> encoder = std::nullopt) {
  records::NativeWebRTCConfig c;
  c.mode = std::move(mode);
  c.content_hint = std::move(hint);
  c.bitrate_kbps = kbps;
  c.preferred_encoder = std::move(encoder);
  return c;
}

TEST(EncoderOption, NormalisedExactly) {
  struct Case {
    std::optional<std::string> option;
    std::string expected;  // the option, or the refusal
  };

  const Case cases[] = {
      {std::nullopt, "auto"},
      {"", "auto"},
      {"auto", "auto"},
      {"nvh264enc", "nvh264enc"},
      {"qsvh264enc", "qsvh264enc"},
      {"amfh264enc", "amfh264enc"},
      {"mfh264enc", "mfh264enc"},
      {"mediafoundationh264enc", "mediafoundationh264enc"},
      {"x264enc", "x264enc"},
      {"Auto", "不支持的编码器选项: Auto"},
      {" x264enc", "不支持的编码器选项:  x264enc"},
      {"x264enc ", "不支持的编码器选项: x264enc "},
      {"openh264enc", "不支持的编码器选项: openh264enc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option.value_or("<absent>"));
    auto got = build_encoder_element(config(std::nullopt, std::nullopt, 1000, c.option));
    EXPECT_EQ(got ? *got : got.error(), c.expected);
  }
}

using DetailsFn = EncoderChoice (*)(const records::NativeWebRTCConfig&, std::string_view);

EncoderChoice x264(const records::NativeWebRTCConfig& c, std::string_view) {
  return x264enc_details(c);
}

TEST(EncoderSettings, ElementTextsAndDetails) {
  struct Case {
    DetailsFn fn;
    std::optional<std::string> mode, hint;
    std::uint32_t kbps;
    const char* profile;
    std::string name, element, details;
  };

  const std::string none;
  const Case cases[] = {
      // software: the mode decides, the hint only without one that matters; profile fixed
      {x264, "game", "detail", 4000, "main", "x264enc",
       "x264enc name=selected_encoder tune=zerolatency speed-preset=ultrafast bitrate=4000 "
       "key-int-max=60 ! video/x-h264,profile=constrained-baseline",
       R"({"cbr":true,"key_int_max":60,"speed_preset":"ultrafast"})"},
      {x264, "movie", std::nullopt, 2500, "main", "x264enc",
       "x264enc name=selected_encoder tune=zerolatency speed-preset=superfast bitrate=2500 "
       "key-int-max=60 ! video/x-h264,profile=constrained-baseline",
       R"({"cbr":true,"key_int_max":60,"speed_preset":"superfast"})"},
      {x264, "office", "other", 2500, "main", "x264enc",
       "x264enc name=selected_encoder tune=zerolatency speed-preset=superfast bitrate=2500 "
       "key-int-max=60 ! video/x-h264,profile=constrained-baseline",
       R"({"cbr":true,"key_int_max":60,"speed_preset":"superfast"})"},
      {x264, "Game", "text", 2500, "main", "x264enc",
       "x264enc name=selected_encoder tune=zerolatency speed-preset=superfast bitrate=2500 "
       "key-int-max=60 ! video/x-h264,profile=constrained-baseline",
       R"({"cbr":true,"key_int_max":60,"speed_preset":"superfast"})"},
      {x264, std::nullopt, std::nullopt, 0, "main", "x264enc",
       "x264enc name=selected_encoder tune=zerolatency speed-preset=ultrafast bitrate=0 "
       "key-int-max=60 ! video/x-h264,profile=constrained-baseline",
       R"({"cbr":true,"key_int_max":60,"speed_preset":"ultrafast"})"},
      // NVIDIA: preset and GOP by column; maximum 300 above, saturating
      {nvh264enc_details, "game", "text", 4000, "main", "nvh264enc",
       "nvh264enc name=selected_encoder bframes=0 bitrate=4000 max-bitrate=4300 zerolatency=true "
       "preset=hp rc-mode=cbr gop-size=120 ! video/x-h264,profile=main",
       R"({"gop_size":120,"max_bitrate":4300,"preset":"hp","rc_mode":"cbr","zerolatency":"true"})"},
      {nvh264enc_details, "movie", std::nullopt, 4000, "constrained-baseline", "nvh264enc",
       "nvh264enc name=selected_encoder bframes=0 bitrate=4000 max-bitrate=4300 zerolatency=true "
       "preset=default rc-mode=cbr gop-size=90 ! video/x-h264,profile=constrained-baseline",
       R"({"gop_size":90,"max_bitrate":4300,"preset":"default","rc_mode":"cbr","zerolatency":"true"})"},
      {nvh264enc_details, "slides", "text", 4000, "main", "nvh264enc",
       "nvh264enc name=selected_encoder bframes=0 bitrate=4000 max-bitrate=4300 zerolatency=true "
       "preset=default rc-mode=cbr gop-size=90 ! video/x-h264,profile=main",
       R"({"gop_size":90,"max_bitrate":4300,"preset":"default","rc_mode":"cbr","zerolatency":"true"})"},
      {nvh264enc_details, std::nullopt, "detail", 4000, "main", "nvh264enc",
       "nvh264enc name=selected_encoder bframes=0 bitrate=4000 max-bitrate=4300 zerolatency=true "
       "preset=default rc-mode=cbr gop-size=90 ! video/x-h264,profile=main",
       R"({"gop_size":90,"max_bitrate":4300,"preset":"default","rc_mode":"cbr","zerolatency":"true"})"},
      {nvh264enc_details, std::nullopt, "motion", 4294967295u, "main", "nvh264enc",
       "nvh264enc name=selected_encoder bframes=0 bitrate=4294967295 max-bitrate=4294967295 "
       "zerolatency=true preset=low-latency rc-mode=cbr gop-size=120 ! video/x-h264,profile=main",
       R"({"gop_size":120,"max_bitrate":4294967295,"preset":"low-latency","rc_mode":"cbr","zerolatency":"true"})"},
      // AMD: usage by column
      {amfh264enc_details, "game", "detail", 6000, "main", "amfh264enc",
       "amfh264enc name=selected_encoder bitrate=6000 max-bitrate=6300 rate-control=cbr "
       "usage=lowlatency gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"max_bitrate":6300,"rate_control":"cbr","usage":"lowlatency"})"},
      {amfh264enc_details, "office", "text", 6000, "main", "amfh264enc",
       "amfh264enc name=selected_encoder bitrate=6000 max-bitrate=6300 rate-control=cbr "
       "usage=transcoding gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"max_bitrate":6300,"rate_control":"cbr","usage":"transcoding"})"},
      {amfh264enc_details, std::nullopt, "text", 6000, "main", "amfh264enc",
       "amfh264enc name=selected_encoder bitrate=6000 max-bitrate=6300 rate-control=cbr "
       "usage=lowlatency gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"max_bitrate":6300,"rate_control":"cbr","usage":"lowlatency"})"},
      {amfh264enc_details, "", "detail", 6000, "main", "amfh264enc",
       "amfh264enc name=selected_encoder bitrate=6000 max-bitrate=6300 rate-control=cbr "
       "usage=transcoding gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"max_bitrate":6300,"rate_control":"cbr","usage":"transcoding"})"},
      {amfh264enc_details, std::nullopt, std::nullopt, 4294966995u, "main", "amfh264enc",
       "amfh264enc name=selected_encoder bitrate=4294966995 max-bitrate=4294967295 "
       "rate-control=cbr usage=ultralowlatency gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"max_bitrate":4294967295,"rate_control":"cbr","usage":"ultralowlatency"})"},
      // Intel: nothing depends on mode or hint
      {qsvh264enc_details, "movie", "detail", 4294966996u, "baseline", "qsvh264enc",
       "qsvh264enc name=selected_encoder bitrate=4294966996 max-bitrate=4294967295 "
       "rate-control=cbr gop-size=60 ! video/x-h264,profile=baseline",
       R"({"gop_size":60,"max_bitrate":4294967295,"rate_control":"cbr"})"},
      // Media Foundation under both names: low latency by column
      {mfh264enc_details, "game", "detail", 3000, "main", "mfh264enc",
       "mfh264enc name=selected_encoder bitrate=3000 max-bitrate=3300 rc-mode=cbr "
       "low-latency=true gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"low_latency":"true","max_bitrate":3300,"rc_mode":"cbr"})"},
      {mfh264enc_details, "movie", "text", 3000, "main", "mfh264enc",
       "mfh264enc name=selected_encoder bitrate=3000 max-bitrate=3300 rc-mode=cbr "
       "low-latency=false gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"low_latency":"false","max_bitrate":3300,"rc_mode":"cbr"})"},
      {mfh264enc_details, std::nullopt, "text", 3000, "main", "mfh264enc",
       "mfh264enc name=selected_encoder bitrate=3000 max-bitrate=3300 rc-mode=cbr "
       "low-latency=true gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"low_latency":"true","max_bitrate":3300,"rc_mode":"cbr"})"},
      {mediafoundationh264enc_details, std::nullopt, "detail", 0, "constrained-baseline",
       "mediafoundationh264enc",
       "mediafoundationh264enc name=selected_encoder bitrate=0 max-bitrate=300 rc-mode=cbr "
       "low-latency=false gop-size=60 ! video/x-h264,profile=constrained-baseline",
       R"({"gop_size":60,"low_latency":"false","max_bitrate":300,"rc_mode":"cbr"})"},
      {mediafoundationh264enc_details, "office", std::nullopt, 4294967295u, "main",
       "mediafoundationh264enc",
       "mediafoundationh264enc name=selected_encoder bitrate=4294967295 max-bitrate=4294967295 "
       "rc-mode=cbr low-latency=false gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"low_latency":"false","max_bitrate":4294967295,"rc_mode":"cbr"})"},
      {mediafoundationh264enc_details, "movies", "TEXT", 8000, "main", "mediafoundationh264enc",
       "mediafoundationh264enc name=selected_encoder bitrate=8000 max-bitrate=8300 rc-mode=cbr "
       "low-latency=true gop-size=60 ! video/x-h264,profile=main",
       R"({"gop_size":60,"low_latency":"true","max_bitrate":8300,"rc_mode":"cbr"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    auto choice = c.fn(config(c.mode, c.hint, c.kbps), c.profile);
    EXPECT_EQ(choice.name, c.name);
    EXPECT_EQ(choice.element, c.element);
    EXPECT_EQ(json::write_compact(choice.details), c.details);
  }
}

TEST(AudioBranch, SinkQueueBoundedOrPlain) {
  const std::string head =
      "wasapisrc loopback=true ! queue max-size-time=200000000 leaky=downstream ! audioconvert ! "
      "audioresample ! audio/x-raw,rate=48000,channels=2 ! opusenc bitrate=128000 ! rtpopuspay "
      "pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! ";
  EXPECT_EQ(build_audio_branch(true),
            head + "queue max-size-buffers=16 max-size-bytes=0 max-size-time=0 ! webrtc.sink_1");
  EXPECT_EQ(build_audio_branch(false), head + "queue ! webrtc.sink_1");
}

// Choices over the process's real registry, with a plug-in scanned in whose nvh264enc is listed
// but cannot be made (this machine has no hardware encoder at all).
class EncoderRegistry : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::start_sender_gstreamer());
    gst_registry_scan_path(gst_registry_get(), VELMORA_UNLOADABLE_ENCODER_PLUGIN_DIR);
    base::GstPtr<GstPluginFeature> listed(
        gst_registry_lookup_feature(gst_registry_get(), "nvh264enc"));
    ASSERT_TRUE(listed) << "the test plug-in was not scanned";
  }

  static std::string run_to_eos(const std::string& launch) {
    base::GErrorPtr error;
    base::GstPtr<GstElement> pipeline(gst_parse_launch(launch.c_str(), base::out_ptr(error)));
    if (!pipeline || error) {
      return "parse: " + base::error_text(error, "no pipeline");
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    base::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    base::GstMessagePtr msg(gst_bus_timed_pop_filtered(
        bus.get(), 30 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    std::string out = !msg ? "timed out" : "";
    if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
      base::GErrorPtr err;
      gst_message_parse_error(msg.get(), base::out_ptr(err), nullptr);
      out = base::error_text(err, "error");
    }
    base::GstPtr<GstElement> encoder(
        gst_bin_get_by_name(GST_BIN(pipeline.get()), "selected_encoder"));
    if (out.empty() && encoder) {
      guint bitrate = 0;
      guint key_int_max = 0;
      g_object_get(encoder.get(), "bitrate", &bitrate, "key-int-max", &key_int_max, nullptr);
      out =
          "eos bitrate=" + std::to_string(bitrate) + " key-int-max=" + std::to_string(key_int_max);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return out;
  }
};

TEST_F(EncoderRegistry, AutoSkipsTheUnmakeableEncoderAndFallsBackToX264) {
  velmora::testing::CapturedLog log;
  auto c = config("game", std::nullopt, 1500, "auto");
  auto choice = select_video_encoder(gst_registry_get(), c, "main");
  ASSERT_TRUE(choice.has_value()) << choice.error();
  EXPECT_EQ(choice->name, "x264enc");
  EXPECT_EQ(choice->element, x264enc_details(c).element);
  EXPECT_EQ(choice->details, x264enc_details(c).details);

  EXPECT_EQ(log.records(), (std::vector<std::string>{
                               "warning|Encoder 'nvh264enc' exists in registry but failed to "
                               "instantiate. It might be unsupported on this hardware.",
                               "info|No hardware encoder found, falling back to software x264enc",
                           }));

  EXPECT_EQ(run_to_eos("videotestsrc num-buffers=60 ! " + choice->element + " ! fakesink"),
            "eos bitrate=1500 key-int-max=60");
}

TEST_F(EncoderRegistry, NamedEncoderHasNoFallback) {
  struct Case {
    std::string option;
    std::string result;  // the chosen name or the message
    std::vector<std::string> log;
  };

  const std::string unmakeable =
      "warning|Encoder 'nvh264enc' exists in registry but failed to instantiate. It might be "
      "unsupported on this hardware.";
  const Case cases[] = {
      {"x264enc", "x264enc", {"info|Using manually selected encoder x264enc"}},
      {"nvh264enc", "当前电脑不支持 NVIDIA 硬编 nvh264enc，请切换为自动或其他编码器", {unmakeable}},
      {"qsvh264enc",
       "当前电脑不支持 Intel 硬编 qsvh264enc，请切换为自动、Media Foundation 或软件编码",
       {}},
      {"amfh264enc", "当前电脑不支持 AMD 硬编 amfh264enc，请切换为自动或其他编码器", {}},
      {"mfh264enc", "当前电脑不支持 Media Foundation 编码器 mfh264enc，请切换为自动或软件编码", {}},
      {"mediafoundationh264enc",
       "当前电脑不支持 mediafoundationh264enc，请切换为自动或其他编码器",
       {}},
      {"X264ENC", "不支持的编码器选项: X264ENC", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    velmora::testing::CapturedLog log;
    auto choice = select_video_encoder(gst_registry_get(),
                                       config(std::nullopt, "text", 2000, c.option), "main");
    EXPECT_EQ(choice ? choice->name : choice.error(), c.result);
    EXPECT_EQ(log.records(), c.log);
  }
}

TEST_F(EncoderRegistry, RegistryWithoutEncoders) {
  base::GstPtr<GstRegistry> empty(
      GST_REGISTRY(gst_object_ref_sink(g_object_new(GST_TYPE_REGISTRY, nullptr))));
  velmora::testing::CapturedLog log;
  auto any = select_video_encoder(empty.get(), config(std::nullopt, std::nullopt), "main");
  EXPECT_EQ(any ? any->name : any.error(),
            "当前电脑未检测到可用的视频编码器，请检查 GStreamer 插件是否完整");
  auto software =
      select_video_encoder(empty.get(), config(std::nullopt, std::nullopt, 1, "x264enc"), "main");
  EXPECT_EQ(software ? software->name : software.error(),
            "当前电脑不支持软件编码器 x264enc，请切换为自动");
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(is_encoder_usable(gst_registry_get(), "x264enc"));
  EXPECT_FALSE(is_encoder_usable(empty.get(), "x264enc"));
}

}  // namespace
}  // namespace velmora::native_webrtc

namespace velmora::native_webrtc {
namespace {

json::Value config_json(const char* extra) {
  auto base = json::Value::parse(
      R"({"device_id":"tv","width":1280,"height":720,"framerate":30,"bitrate_kbps":2000,
          "audio_enabled":false})");
  base.update(json::Value::parse(extra));
  return base;
}

TEST_F(EncoderRegistry, TestFunctionsTakeArgumentsInOrder) {
  struct Case {
    std::string name;
    json::Value args;
    std::string answer;  // compact JSON, or "error: " and the text
  };

  velmora::testing::TempFolder tmp;
  const std::string png = (tmp.path() / "snap.png").string();
  const Case cases[] = {
      {"build_encoder_element", {config_json(R"({"preferred_encoder":""})")}, R"("auto")"},
      {"build_encoder_element",
       {config_json(R"({"preferred_encoder":"Auto"})")},
       "error: 不支持的编码器选项: Auto"},
      {"select_video_encoder",
       {config_json(R"({"preferred_encoder":"x264enc","mode":"movie"})"), "main"},
       R"({"details":{"cbr":true,"key_int_max":60,"speed_preset":"superfast"},"element":"x264enc name=selected_encoder tune=zerolatency speed-preset=superfast bitrate=2000 key-int-max=60 ! video/x-h264,profile=constrained-baseline","name":"x264enc"})"},
      {"select_video_encoder",
       {config_json(R"({"preferred_encoder":"amfh264enc"})"), "main"},
       "error: 当前电脑不支持 AMD 硬编 amfh264enc，请切换为自动或其他编码器"},
      {"qsvh264enc_details",
       {config_json("{}"), "high"},
       R"({"details":{"gop_size":60,"max_bitrate":2300,"rate_control":"cbr"},"element":"qsvh264enc name=selected_encoder bitrate=2000 max-bitrate=2300 rate-control=cbr gop-size=60 ! video/x-h264,profile=high","name":"qsvh264enc"})"},
      {"is_encoder_usable", {"nvh264enc"}, "false"},
      {"is_encoder_usable", {"x264enc"}, "true"},
      {"build_audio_branch", {false}, json::write_compact(build_audio_branch(false))},
      {"build_audio_branch", json::Value::array(), "error: missing argument 1"},
      {"mfh264enc_details", {config_json("{}")}, "error: missing argument 2"},
      {"preencode_snapshot_path", {"a/b"}, "null"},
      {"save_preencode_snapshot_png",
       {{{"caps", "video/x-raw,width=2,height=1"}, {"buffer_hex", "0102030405060708"}}, png},
       "null"},
      {"save_preencode_snapshot_png",
       {{{"caps", "video/x-raw,width=2,height=1"}, {"buffer_hex", "01020304"}}, png},
       "error: Preencode snapshot buffer too small: len=4 expected_at_least=8"},
      {"save_preencode_snapshot_png",
       {{{"caps", "video/x-raw,width=1,height=1"}, {"buffer_hex", "0102030g"}}, png},
       "error: buffer_hex holds a non-hex digit"},
      {"save_preencode_snapshot_png",
       {{{"buffer_hex", ""}}, png},
       "error: Preencode snapshot sample missing caps"},
      {"nope", json::Value::array(), "error: unknown test function nope"},
  };
  TestFunctions table;
  add_encoder_test_functions(table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + json::write_compact(c.args));
    EXPECT_EQ(table.count(c.name), c.name == "nope" ? 0u : 1u);
    auto got = call_encoder_test_function(c.name, c.args);
    EXPECT_EQ(got ? json::write_compact(*got) : "error: " + got.error(), c.answer);
  }
  EXPECT_TRUE(std::filesystem::exists(png));
  auto bad = call_encoder_test_function("x264enc_details", json::Value::array({"game"}));
  EXPECT_FALSE(bad.has_value());
}

}  // namespace
}  // namespace velmora::native_webrtc
