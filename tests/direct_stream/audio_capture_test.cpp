#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "direct_stream/audio_capture.h"
#include "direct_stream/audio_loudness.h"
#include "direct_stream/audio_test_support.h"
#include "fakes/captured_log.h"
#include "fakes/private_pulse.h"

namespace velmora::direct_stream {
namespace {

using testing::launch;
using testing::ScopedEnv;

class AudioCapture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { testing::init_gstreamer(); }
};

TEST(AudioCaptureEnv, CaptureOverrideIsMatchedInSmallLetters) {
  struct Case {
    std::optional<std::string> value;
    AudioCaptureOverride expected;
  };

  const Case cases[] = {
      {"Device", AudioCaptureOverride::device},
      {"WASAPISRC", AudioCaptureOverride::device},
      {"device-loopback", AudioCaptureOverride::device},
      {"process", AudioCaptureOverride::process},
      {"Wasapi2Src", AudioCaptureOverride::process},
      {"PROCESS-LOOPBACK", AudioCaptureOverride::process},
      {std::nullopt, AudioCaptureOverride::automatic},
      {"", AudioCaptureOverride::automatic},
      {" device", AudioCaptureOverride::automatic},  // no trimming
      {"device_loopback", AudioCaptureOverride::automatic},
      {"auto", AudioCaptureOverride::automatic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_audio_capture_override(c.value), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(AudioCaptureEnv, CompensationIsOffOnlyForZeroOffOrFalse) {
  struct Case {
    std::optional<std::string> value;
    bool disabled;
  };

  const Case cases[] = {
      {"OFF", true}, {"0", true}, {"false", true}, {"False", true}, {"no", false},
      {"1", false},  {"", false}, {" off", false}, {"00", false},   {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_compensation_disabled(c.value), c.disabled) << c.value.value_or("(unset)");
    ScopedEnv env("QZC_DIRECT_AUDIO_COMPENSATE", c.value);
    EXPECT_EQ(audio_compensation_disabled(), c.disabled) << c.value.value_or("(unset)");
  }
}

constexpr const char* kDeviceCompensatedAvenc =
    " wasapisrc loopback=true do-timestamp=true provide-clock=false slave-method=none "
    "low-latency=true ! volume name=audio_capture_gain volume=1.0 ! queue "
    "max-size-time=200000000 leaky=downstream ! audioconvert ! audioresample ! "
    "audio/x-raw,format=F32LE,rate=48000,channels=2 ! tee name=audio_rms_tee ! avenc_aac "
    "bitrate=128000 ! aacparse ! audio/mpeg,mpegversion=4,stream-format=raw ! appsink "
    "name=audio_sink sync=false async=false drop=true max-buffers=50 audio_rms_tee. ! queue "
    "max-size-buffers=8 leaky=downstream ! appsink name=audio_rms_sink sync=false async=false "
    "drop=true max-buffers=8";

constexpr const char* kDeviceUncompensatedMfaacenc =
    " wasapisrc loopback=true do-timestamp=true provide-clock=false slave-method=none "
    "low-latency=true ! queue max-size-time=200000000 leaky=downstream ! audioconvert ! "
    "audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! tee name=audio_rms_tee ! "
    "mfaacenc bitrate=128000 ! aacparse ! audio/mpeg,mpegversion=4,stream-format=raw ! appsink "
    "name=audio_sink sync=false async=false drop=true max-buffers=50 audio_rms_tee. ! queue "
    "max-size-buffers=8 leaky=downstream ! appsink name=audio_rms_sink sync=false async=false "
    "drop=true max-buffers=8";

constexpr const char* kDeviceCompensatedMfaacenc =
    " wasapisrc loopback=true do-timestamp=true provide-clock=false slave-method=none "
    "low-latency=true ! volume name=audio_capture_gain volume=1.0 ! queue "
    "max-size-time=200000000 leaky=downstream ! audioconvert ! audioresample ! "
    "audio/x-raw,format=S16LE,rate=48000,channels=2 ! tee name=audio_rms_tee ! mfaacenc "
    "bitrate=128000 ! aacparse ! audio/mpeg,mpegversion=4,stream-format=raw ! appsink "
    "name=audio_sink sync=false async=false drop=true max-buffers=50 audio_rms_tee. ! queue "
    "max-size-buffers=8 leaky=downstream ! appsink name=audio_rms_sink sync=false async=false "
    "drop=true max-buffers=8";

constexpr const char* kAutoBuild0Warning =
    "warning|pontiro-tcp | 兼容模式: 进程级回采不可用，回退 wasapisrc 设备回采，"
    "改用系统音量补偿保证 TV 独立 (os build=0)";
constexpr const char* kOsBuild19045Warning =
    "warning|pontiro-tcp | audio probe: OS build 19045 < 20348，系统不支持进程级回采，"
    "跳过探测直接回退设备回采";
constexpr const char* kForcedFallbackWarning =
    "warning|pontiro-tcp | forced process loopback unavailable, falling back to device loopback";
constexpr const char* kCompensationOn =
    "info|pontiro-tcp | 设备回采兜底：已启用系统音量补偿，TV 音量不跟随电脑音量";
constexpr const char* kCompensationOff =
    "warning|pontiro-tcp | 设备回采兜底：音量补偿已关闭，TV 音量会跟随电脑音量";

// Whole texts and every log line, over the two variables and the host facts that decide them.
TEST_F(AudioCapture, TextAndLogFollowVariablesAndHost) {
  struct Case {
    const char* name;
    std::optional<std::string> capture;
    std::optional<std::string> compensate;
    AudioCaptureHost host;
    const char* text;
    std::vector<std::string> log;
  };

  const AudioCaptureHost linux_host{4242, 0, false, false};
  const AudioCaptureHost old_windows{4242, 19045, true, true};
  const std::string backend_line = "info|pontiro-tcp | audio_capture_backend=device_loopback "
                                   "video_capture_mode=gdi video_encoder=x264enc "
                                   "(两种投屏模式共用音频源)";
  const Case cases[] = {
      {"automatic on Linux",
       std::nullopt,
       std::nullopt,
       linux_host,
       kDeviceCompensatedAvenc,
       {kAutoBuild0Warning, backend_line, kCompensationOn}},
      {"Device forces device loopback",
       "Device",
       std::nullopt,
       linux_host,
       kDeviceCompensatedAvenc,
       {"warning|pontiro-tcp | audio capture forced to device loopback "
        "(QZC_DIRECT_AUDIO_CAPTURE)",
        backend_line, kCompensationOn}},
      {"process-loopback on build 19045",
       "process-loopback",
       std::nullopt,
       old_windows,
       kDeviceCompensatedMfaacenc,
       {kOsBuild19045Warning, kForcedFallbackWarning, backend_line, kCompensationOn}},
      {"OFF turns compensation off",
       std::nullopt,
       "OFF",
       old_windows,
       kDeviceUncompensatedMfaacenc,
       {kOsBuild19045Warning,
        "warning|pontiro-tcp | 兼容模式: 进程级回采不可用，回退 wasapisrc 设备回采，"
        "改用系统音量补偿保证 TV 独立 (os build=19045)",
        backend_line, kCompensationOff}},
      {"no leaves compensation on",
       std::nullopt,
       "no",
       linux_host,
       kDeviceCompensatedAvenc,
       {kAutoBuild0Warning, backend_line, kCompensationOn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv capture("QZC_DIRECT_AUDIO_CAPTURE", c.capture);
    ScopedEnv compensate("QZC_DIRECT_AUDIO_COMPENSATE", c.compensate);
    velmora::testing::CapturedLog log;
    auto text = direct_audio_text({"gdi", "x264enc"}, c.host);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(log.records(), c.log);
  }
}

// On Linux the element is not there, so the probe fails at the parse, not at the build check.
TEST_F(AudioCapture, ProcessLoopbackProbeFailsWithoutTheElement) {
  ASSERT_EQ(gst_registry_lookup_feature(gst_registry_get(), "wasapi2src"), nullptr)
      << "run before the fake element is registered";
  velmora::testing::CapturedLog log;
  EXPECT_FALSE(probe_process_loopback(4242, 22631));
  EXPECT_EQ(log.count_containing("warning|pontiro-tcp | audio probe: wasapi2src pipeline "
                                 "unavailable: no element \"wasapi2src\""),
            1u);
  EXPECT_EQ(log.records().size(), 1u);
}

TEST_F(AudioCapture, ProcessLoopbackProbeSkipsOldBuilds) {
  velmora::testing::CapturedLog log;
  // The host query answers 0 on Linux: the build check decides before any pipeline is made.
  EXPECT_FALSE(probe_process_loopback(4242));
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"warning|pontiro-tcp | audio probe: OS build 0 < 20348，"
                                     "系统不支持进程级回采，跳过探测直接回退设备回采"});
}

TEST_F(AudioCapture, CaptureProbeSucceedsWithASoundServer) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  velmora::testing::CapturedLog log;
  EXPECT_TRUE(probe_audio_capture());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(AudioCapture, CaptureProbeFailsWithoutASoundServer) {
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/velmora/native");
  velmora::testing::CapturedLog log;
  EXPECT_FALSE(probe_audio_capture());
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].rfind("warning|pontiro-tcp | audio preflight: audio source failed to "
                             "start: ",
                             0),
            0u)
      << records[0];
  EXPECT_EQ(records[1], "warning|pontiro-tcp | audio preflight: no usable default audio capture "
                        "device available");
}

// The audio text on its own is a whole launch line: played against a tone in the null sink,
// it gives raw AAC frames and a first loudness line at the tone's level.
TEST_F(AudioCapture, ToneInTheSinkGivesAacAndItsLoudness) {
  auto pulse = velmora::testing::PrivatePulse::start();
  ASSERT_TRUE(pulse) << pulse.error();
  (*pulse)->use_in_this_process();
  // A 0.5-amplitude sine: RMS -9.0 dBFS, peak -6.0 dBFS.
  auto player = launch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! "
                       "audio/x-raw,rate=48000,channels=2 ! pulsesink device=testsink");
  ASSERT_TRUE(player);
  ASSERT_NE(gst_element_set_state(player.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_EQ(gst_element_get_state(player.get(), nullptr, nullptr, 10 * GST_SECOND),
            GST_STATE_CHANGE_SUCCESS);
  // A listener on the monitor first, until it hears the tone: the first stream recording
  // from a sink changes its latency, and what that stream gets first is silence.
  auto listener = launch("pulsesrc device=testsink.monitor ! audioconvert ! "
                         "audio/x-raw,format=F32LE ! appsink name=ear sync=false");
  ASSERT_TRUE(listener);
  auto ear = testing::child(listener.get(), "ear");
  ASSERT_NE(gst_element_set_state(listener.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  bool heard = false;
  for (int i = 0; i < 1000 && !heard; ++i) {
    base::GstSamplePtr sample(
        gst_app_sink_try_pull_sample(GST_APP_SINK(ear.get()), 10 * GST_SECOND));
    ASSERT_TRUE(sample) << "the listener records nothing";
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    heard = pcm_loudness({map.data, map.size}, PcmSampleFormat::f32le).rms_dbfs > -30;
    gst_buffer_unmap(buffer, &map);
  }
  ASSERT_TRUE(heard) << "the tone never reached the monitor";

  velmora::testing::CapturedLog log;
  auto text = direct_audio_text({std::nullopt, "x264enc"});
  auto pipeline = launch(text);
  ASSERT_TRUE(pipeline);
  auto gain = testing::child(pipeline.get(), "audio_capture_gain");
  EXPECT_TRUE(gain);
  auto rms_sink = testing::child(pipeline.get(), "audio_rms_sink");
  auto audio_sink = testing::child(pipeline.get(), "audio_sink");
  ASSERT_TRUE(rms_sink && audio_sink);
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto taps = std::make_shared<std::atomic<std::uint64_t>>(0);
  attach_pcm_loudness(rms_sink.get(), stop_flag, taps);
  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  int frames = 0;
  for (; frames < 20; ++frames) {
    base::GstSamplePtr sample(
        gst_app_sink_try_pull_sample(GST_APP_SINK(audio_sink.get()), 10 * GST_SECOND));
    ASSERT_TRUE(sample) << "no AAC frame";
    if (frames == 0) {
      GstCaps* caps = gst_sample_get_caps(sample.get());
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      EXPECT_STREQ(gst_structure_get_name(s), "audio/mpeg");
      EXPECT_STREQ(gst_structure_get_string(s, "stream-format"), "raw");
    }
  }
  stop_flag->store(true);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  gst_element_set_state(listener.get(), GST_STATE_NULL);
  gst_element_set_state(player.get(), GST_STATE_NULL);

  EXPECT_GT(taps->load(), 0u);
  auto first = log.find("首帧响度");
  ASSERT_FALSE(first.empty());
  float rms = 0;
  float peak = 0;
  auto at = first.find("rms=");
  ASSERT_NE(at, std::string::npos) << first;
  ASSERT_EQ(std::sscanf(first.c_str() + at, "rms=%fdBFS peak=%fdBFS", &rms, &peak), 2) << first;
  EXPECT_NEAR(rms, -9.0, 1.5) << first;
  EXPECT_NEAR(peak, -6.0, 1.5) << first;
}

// "wasapi2src" for the tests: audiotestsrc taking the process-loopback properties. Its mode
// decides whether it plays, refuses PAUSED or posts an error.
enum class FakeMode { plays, refuses_paused, posts_error };

std::atomic<FakeMode> fake_mode{FakeMode::plays};
std::atomic<guint> fake_target_pid{0};
GstElementClass* fake_parent_class = nullptr;

enum {
  fake_prop_loopback = 1,
  fake_prop_mode,
  fake_prop_pid,
  fake_prop_clock,
  fake_prop_slave,
  fake_prop_latency
};

void fake_set_property(GObject*, guint id, const GValue* value, GParamSpec*) {
  if (id == fake_prop_pid) {
    fake_target_pid = g_value_get_uint(value);
  }
}

void fake_get_property(GObject*, guint, GValue*, GParamSpec*) {
}

GstStateChangeReturn fake_change_state(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    if (fake_mode == FakeMode::refuses_paused) {
      return GST_STATE_CHANGE_FAILURE;
    }
    if (fake_mode == FakeMode::posts_error) {
      GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("loopback refused"), (nullptr));
    }
  }
  return fake_parent_class->change_state(element, transition);
}

void fake_class_init(gpointer klass, gpointer) {
  fake_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = fake_set_property;
  object_class->get_property = fake_get_property;
  auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE);
  g_object_class_install_property(object_class, fake_prop_loopback,
                                  g_param_spec_boolean("loopback", "", "", FALSE, flags));
  g_object_class_install_property(object_class, fake_prop_mode,
                                  g_param_spec_string("loopback-mode", "", "", nullptr, flags));
  g_object_class_install_property(
      object_class, fake_prop_pid,
      g_param_spec_uint("loopback-target-pid", "", "", 0, G_MAXUINT, 0, flags));
  g_object_class_install_property(object_class, fake_prop_clock,
                                  g_param_spec_boolean("provide-clock", "", "", TRUE, flags));
  g_object_class_install_property(object_class, fake_prop_slave,
                                  g_param_spec_string("slave-method", "", "", nullptr, flags));
  g_object_class_install_property(object_class, fake_prop_latency,
                                  g_param_spec_boolean("low-latency", "", "", FALSE, flags));
  GST_ELEMENT_CLASS(klass)->change_state = fake_change_state;
}

void register_fake_process_loopback() {
  static bool registered = [] {
    base::GstPtr<GstElementFactory> factory(gst_element_factory_find("audiotestsrc"));
    base::GstPtr<GstPluginFeature> loaded(
        gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get())));
    GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded.get()));
    GTypeQuery query;
    g_type_query(parent, &query);
    GType type = g_type_register_static_simple(
        parent, "VelmoraTestProcessLoopback", query.class_size, fake_class_init,
        query.instance_size, nullptr, static_cast<GTypeFlags>(0));
    return gst_element_register(nullptr, "wasapi2src", GST_RANK_NONE, type) == TRUE;
  }();
  ASSERT_TRUE(registered);
}

class FakeProcessLoopback : public AudioCapture {
protected:
  void SetUp() override {
    register_fake_process_loopback();
    fake_mode = FakeMode::plays;
  }
};

TEST_F(FakeProcessLoopback, ProbeAnswersFromPausedAndTheBus) {
  struct Case {
    FakeMode mode;
    bool works;
    std::size_t activation_warnings;
  };

  const Case cases[] = {
      {FakeMode::plays, true, 0},
      {FakeMode::refuses_paused, false, 1},
      {FakeMode::posts_error, false, 0},  // PAUSED succeeded; only the bus tells
  };
  for (const auto& c : cases) {
    fake_mode = c.mode;
    velmora::testing::CapturedLog log;
    EXPECT_EQ(probe_process_loopback(31337, 20348), c.works) << static_cast<int>(c.mode);
    EXPECT_EQ(fake_target_pid.load(), 31337u);
    EXPECT_EQ(log.count_containing("进程级回采激活失败"), c.activation_warnings)
        << static_cast<int>(c.mode);
  }
}

TEST_F(FakeProcessLoopback, ProcessLoopbackHasNoGainStageWhateverTheSwitch) {
  for (std::optional<std::string> compensate : {std::optional<std::string>(), {"on"}, {"off"}}) {
    ScopedEnv capture("QZC_DIRECT_AUDIO_CAPTURE", std::nullopt);
    ScopedEnv env("QZC_DIRECT_AUDIO_COMPENSATE", compensate);
    velmora::testing::CapturedLog log;
    auto text = direct_audio_text({std::nullopt, "mfh264enc"}, {4242, 22631, true, false});
    EXPECT_EQ(text,
              " wasapi2src loopback=true loopback-mode=exclude-process-tree "
              "loopback-target-pid=4242 do-timestamp=true provide-clock=false slave-method=none "
              "low-latency=true ! queue max-size-time=200000000 leaky=downstream ! audioconvert ! "
              "audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! tee "
              "name=audio_rms_tee ! avenc_aac bitrate=128000 ! aacparse ! "
              "audio/mpeg,mpegversion=4,stream-format=raw ! appsink name=audio_sink sync=false "
              "async=false drop=true max-buffers=50 audio_rms_tee. ! queue max-size-buffers=8 "
              "leaky=downstream ! appsink name=audio_rms_sink sync=false async=false drop=true "
              "max-buffers=8");
    EXPECT_EQ(log.records(),
              (std::vector<std::string>{
                  "info|pontiro-tcp | 高配模式: wasapi2src 进程级回采可用，电脑音量（含静音）"
                  "不影响电视音量 (pid=4242, os build=22631)",
                  "info|pontiro-tcp | audio_capture_backend=process_loopback "
                  "video_capture_mode=auto video_encoder=mfh264enc (两种投屏模式共用音频源)"}));
  }
}

TEST_F(FakeProcessLoopback, ForcedProcessLoopbackUsesAWorkingElement) {
  ScopedEnv capture("QZC_DIRECT_AUDIO_CAPTURE", "Process");
  velmora::testing::CapturedLog log;
  auto text = direct_audio_text({"d3d11", "mfh264enc"}, {77, 22631, true, true});
  EXPECT_EQ(text.rfind(" wasapi2src loopback=true loopback-mode=exclude-process-tree "
                       "loopback-target-pid=77 ",
                       0),
            0u);
  EXPECT_NE(text.find("format=S16LE"), std::string::npos);
  EXPECT_EQ(log.records(),
            std::vector<std::string>{"info|pontiro-tcp | audio_capture_backend=process_loopback "
                                     "video_capture_mode=d3d11 video_encoder=mfh264enc "
                                     "(两种投屏模式共用音频源)"});
}

}  // namespace
}  // namespace velmora::direct_stream
