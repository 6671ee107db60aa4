#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "base/gst_ptr.h"
#include "base/process.h"
#include "fakes/private_xvfb.h"
#include "native_webrtc/mapped_window.h"
#include "platform/gst_elements/gst_elements.h"
#include "platform/host_query/host_query.h"

namespace velmora::gst_elements {
namespace {

struct Unref {
  void operator()(GstElement* e) const { gst_object_unref(e); }
};

using ElementPtr = std::unique_ptr<GstElement, Unref>;

class StandInElements : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(register_stand_in_elements());
  }

  static ElementPtr launch(const std::string& text) {
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(text.c_str(), &error);
    if (error) {
      ADD_FAILURE() << text << ": " << error->message;
      g_error_free(error);
    }
    return ElementPtr(p);
  }

  // Plays until end of stream or error; answers the error text, empty on a clean end.
  static std::string run_to_eos(GstElement* pipeline, GstClockTime limit = 20 * GST_SECOND) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, limit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string out = msg ? "" : "timed out";
    if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gst_message_parse_error(msg, &err, nullptr);
      out = err->message;
      g_error_free(err);
    }
    if (msg) {
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return out;
  }
};

bool factory_exists(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (f) {
    gst_object_unref(f);
  }
  return f != nullptr;
}

TEST_F(StandInElements, OnlyElementsLinuxCanBackExist) {
  for (const char* present :
       {"gdiscreencapsrc", "wasapisrc", "d3d11screencapturesrc", "d3d11download"}) {
    EXPECT_TRUE(factory_exists(present)) << present;
  }
  for (const char* absent : {"mfh264enc", "mediafoundationh264enc", "wasapi2src", "qsvh264enc",
                             "amfh264enc", "nvh264enc", "mfaacenc"}) {
    EXPECT_FALSE(factory_exists(absent)) << absent;
  }
  EXPECT_TRUE(register_stand_in_elements()) << "registering again is harmless";
}

TEST_F(StandInElements, LaunchTextPropertiesParse) {
  auto video = launch(
      "gdiscreencapsrc name=src monitor=1 do-timestamp=true cursor=true num-buffers=3 ! fakesink");
  ASSERT_TRUE(video);
  GstElement* src = gst_bin_get_by_name(GST_BIN(video.get()), "src");
  ASSERT_NE(src, nullptr);
  gint monitor = -1, buffers = 0;
  gboolean cursor = FALSE, stamp = FALSE;
  g_object_get(src, "monitor", &monitor, "cursor", &cursor, "do-timestamp", &stamp, "num-buffers",
               &buffers, nullptr);
  EXPECT_EQ(monitor, 1);
  EXPECT_TRUE(cursor);
  EXPECT_TRUE(stamp);
  EXPECT_EQ(buffers, 3);
  gst_object_unref(src);

  auto d3d11 = launch("d3d11screencapturesrc name=src monitor-handle=7 window-handle=9 "
                      "capture-api=wgc do-timestamp=true show-cursor=true num-buffers=4 ! "
                      "video/x-raw(memory:D3D11Memory),framerate=30/1 ! d3d11download ! "
                      "videoconvert ! fakesink");
  ASSERT_TRUE(d3d11);
  src = gst_bin_get_by_name(GST_BIN(d3d11.get()), "src");
  ASSERT_NE(src, nullptr);
  guint64 monitor_handle = 0, window_handle = 0;
  gint api = -1;
  g_object_get(src, "monitor-handle", &monitor_handle, "window-handle", &window_handle,
               "capture-api", &api, "show-cursor", &cursor, "do-timestamp", &stamp, "num-buffers",
               &buffers, nullptr);
  EXPECT_EQ(monitor_handle, 7u);
  EXPECT_EQ(window_handle, 9u);
  EXPECT_EQ(api, 1) << "wgc";
  EXPECT_TRUE(cursor);
  EXPECT_TRUE(stamp);
  EXPECT_EQ(buffers, 4);
  gst_object_unref(src);

  auto audio = launch(
      "wasapisrc loopback=true do-timestamp=true provide-clock=false slave-method=none "
      "low-latency=true ! queue ! audioconvert ! audioresample ! fakesink sync=false async=false");
  ASSERT_TRUE(audio);
}

// A host whose monitor list the test chooses.
class OneMonitor final : public host_query::HostQuery {
public:
  std::optional<std::string> os_info_text() override { return std::nullopt; }

  std::optional<std::string> gpu_info_text() override { return std::nullopt; }

  std::expected<std::vector<host_query::MonitorInfo>, std::string> list_monitors() override {
    host_query::MonitorInfo left{1, 0, 0, 800, 600};
    host_query::MonitorInfo right{2, 800, 0, 640, 480};
    return std::vector<host_query::MonitorInfo>{left, right};
  }

  std::expected<std::string, std::string> list_processes(std::string_view) override {
    return std::string();
  }
};

// The size of the first buffer that reaches the identity "out", and whether its caps still
// carry the D3D11 label.
struct FirstFrame {
  int buffers = 0;
  gint width = 0, height = 0;
  bool labelled = false;
};

void watch_first_frame(GstElement* pipeline, FirstFrame& seen) {
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_signal_connect(out, "handoff", G_CALLBACK(+[](GstElement* identity, GstBuffer*, gpointer data) {
                     auto* s = static_cast<FirstFrame*>(data);
                     if (s->buffers++ == 0) {
                       GstPad* pad = gst_element_get_static_pad(identity, "sink");
                       if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
                         auto* st = gst_caps_get_structure(caps, 0);
                         gst_structure_get_int(st, "width", &s->width);
                         gst_structure_get_int(st, "height", &s->height);
                         s->labelled = gst_caps_features_contains(gst_caps_get_features(caps, 0),
                                                                  "memory:D3D11Memory");
                         gst_caps_unref(caps);
                       }
                       gst_object_unref(pad);
                     }
                   }),
                   &seen);
  gst_object_unref(out);
}

TEST_F(StandInElements, ScreenCaptureEncodesUnderX) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "DISPLAY is not set";
  }
  host_query::set_host_for_testing(std::make_unique<OneMonitor>());
  auto pipeline = launch(
      "gdiscreencapsrc monitor=1 do-timestamp=true cursor=true num-buffers=10 ! videoconvert ! "
      "videoscale ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=ultrafast ! "
      "h264parse ! video/x-h264 ! identity name=out ! fakesink");
  ASSERT_TRUE(pipeline);

  FirstFrame seen;
  watch_first_frame(pipeline.get(), seen);
  EXPECT_EQ(run_to_eos(pipeline.get()), "");
  EXPECT_EQ(seen.buffers, 10);
  // The second monitor of the list, not the whole screen.
  EXPECT_EQ(seen.width, 640);
  EXPECT_EQ(seen.height, 480);
  host_query::set_host_for_testing(nullptr);
}

TEST_F(StandInElements, D3D11MonitorCaptureTakesTheChosenMonitor) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "DISPLAY is not set";
  }
  host_query::set_host_for_testing(std::make_unique<OneMonitor>());

  struct Case {
    const char* select;
    gint width, height;
  };

  // The handle wins over the index; an unknown handle falls back to the whole screen.
  const Case cases[] = {{"monitor-index=1", 640, 480},
                        {"monitor-handle=1", 800, 600},
                        {"monitor-index=0 monitor-handle=2", 640, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    auto pipeline = launch(std::string("d3d11screencapturesrc ") + c.select +
                           " do-timestamp=true show-cursor=true num-buffers=3 ! "
                           "video/x-raw(memory:D3D11Memory),framerate=30/1 ! d3d11download ! "
                           "identity name=out ! videoconvert ! fakesink");
    ASSERT_TRUE(pipeline);
    FirstFrame seen;
    watch_first_frame(pipeline.get(), seen);
    EXPECT_EQ(run_to_eos(pipeline.get()), "");
    EXPECT_EQ(seen.buffers, 3);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.height, c.height);
    EXPECT_FALSE(seen.labelled) << "d3d11download takes the label off";
  }
  host_query::set_host_for_testing(nullptr);
}

// One picture from the appsink: its size and the pixel at its centre (B, G, R).
struct Picture {
  gint width = 0, height = 0;
  guint8 blue = 0, green = 0, red = 0;
};

std::optional<Picture> pull_picture(GstElement* sink) {
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
  if (sample == nullptr) {
    return std::nullopt;
  }
  Picture p;
  auto* st = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  gst_structure_get_int(st, "width", &p.width);
  gst_structure_get_int(st, "height", &p.height);
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const gsize at = (static_cast<gsize>(p.height / 2) * static_cast<gsize>(p.width) +
                      static_cast<gsize>(p.width / 2)) *
                     4;
    if (at + 3 <= map.size) {
      p.blue = map.data[at];
      p.green = map.data[at + 1];
      p.red = map.data[at + 2];
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return p;
}

// Pulls until a picture of that size arrives (or the stream ends).
std::optional<Picture> picture_of_size(GstElement* sink, gint width, gint height) {
  for (int i = 0; i < 90; ++i) {
    auto p = pull_picture(sink);
    if (!p || (p->width == width && p->height == height)) {
      return p;
    }
  }
  return std::nullopt;
}

std::string bus_error(GstElement* pipeline) {
  base::GstBusPtr bus(gst_element_get_bus(pipeline));
  base::GstMessagePtr msg(
      gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND, GST_MESSAGE_ERROR));
  if (!msg) {
    return "no error";
  }
  base::GErrorPtr error;
  gst_message_parse_error(msg.get(), base::out_ptr(error), nullptr);
  return base::error_text(error, "unknown error");
}

TEST_F(StandInElements, D3D11WindowCaptureFollowsTheWindowUntilItCloses) {
  // A display of its own: a window another test maps over this one would be in its pictures.
  std::string why;
  bool missing = false;
  auto xvfb = velmora::testing::PrivateXvfb::start(why, missing, "1280x800x24");
  if (missing) {
    GTEST_SKIP() << "Xvfb is not installed: " << why;
  }
  ASSERT_NE(xvfb, nullptr) << why;
  native_webrtc::testing::MappedWindow window(320, 240);
  ASSERT_NE(window.id(), 0u);
  const std::string select = "d3d11screencapturesrc window-handle=" + std::to_string(window.id());
  auto pipeline =
      launch(select + " capture-api=wgc do-timestamp=true show-cursor=true ! "
                      "video/x-raw(memory:D3D11Memory),framerate=30/1 ! d3d11download ! "
                      "appsink name=sink sync=false max-buffers=2 drop=true");
  ASSERT_TRUE(pipeline);
  base::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  // The window's own colour (0x3366cc) at its size, wherever it is, whatever size it takes.
  struct Step {
    const char* what;
    std::function<void()> act;
    gint width, height;
  };

  const Step steps[] = {{"mapped", [] {}, 320, 240},
                        {"moved", [&] { window.move(300, 200); }, 320, 240},
                        {"resized", [&] { window.resize(400, 300); }, 400, 300}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    auto picture = picture_of_size(sink.get(), step.width, step.height);
    ASSERT_TRUE(picture);
    // Any frame grabbed before the change shows the window too; the next one must as well.
    picture = pull_picture(sink.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, step.width);
    EXPECT_EQ(picture->height, step.height);
    EXPECT_EQ(picture->red, 0x33);
    EXPECT_EQ(picture->green, 0x66);
    EXPECT_EQ(picture->blue, 0xcc);
  }
  // Unmapped it cannot be read: its last picture goes on.
  window.hide();
  for (int i = 0; i < 3; ++i) {
    auto picture = pull_picture(sink.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 400);
    EXPECT_EQ(picture->blue, 0xcc);
  }
  const auto id = window.id();
  window.close();
  EXPECT_EQ(bus_error(pipeline.get()), "Selected window is no longer available");
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  // A window that is already gone fails the start.
  auto gone = launch("d3d11screencapturesrc window-handle=" + std::to_string(id) +
                     " ! d3d11download ! fakesink");
  ASSERT_TRUE(gone);
  EXPECT_EQ(run_to_eos(gone.get()), "Selected window was not found");
}

bool pulse_available() {
  base::ProcessSpec child_spec;
  child_spec.argv = {"/usr/bin/pactl", "info"};
  child_spec.stdout_mode = base::Stdio::null;
  child_spec.stderr_mode = base::Stdio::null;
  auto out = base::run(child_spec, std::chrono::seconds(10));
  return out && out->status.code == 0;
}

TEST_F(StandInElements, LoopbackRecordsWhatThePulseSinkPlays) {
  if (!pulse_available()) {
    GTEST_SKIP() << "no PulseAudio server";
  }
  // A tone into the default sink; wasapisrc loopback=true records its monitor.
  auto player = launch("audiotestsrc is-live=true freq=440 volume=0.5 wave=sine ! audioconvert ! "
                       "audioresample ! pulsesink");
  ASSERT_TRUE(player);
  gst_element_set_state(player.get(), GST_STATE_PLAYING);
  auto recorder = launch("wasapisrc name=rec loopback=true ! audioconvert ! audioresample ! "
                         "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=sink "
                         "sync=false");
  ASSERT_TRUE(recorder);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(recorder.get()), "sink");
  gst_element_set_state(recorder.get(), GST_STATE_PLAYING);
  // Loopback means the default sink's monitor, whatever the default input is.
  GstElement* rec = gst_bin_get_by_name(GST_BIN(recorder.get()), "rec");
  GstElement* inner = gst_bin_get_by_name(GST_BIN(rec), "capture");
  gchar* device = nullptr;
  g_object_get(inner, "device", &device, nullptr);
  EXPECT_STREQ(device, "@DEFAULT_MONITOR@");
  g_free(device);
  gst_object_unref(inner);
  gst_object_unref(rec);
  // Until the tone shows: a busy machine's player may join the sink, and the recorder hear
  // anything, seconds after the start (3,000 buffers are half a minute of sound; a pull comes
  // back empty only after a second without any).
  double peak_rms = 0;
  int empty_pulls = 0;
  for (int i = 0; i < 3000 && peak_rms < 0.05; ++i) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
    if (!sample) {
      if (gst_app_sink_is_eos(GST_APP_SINK(sink)) || ++empty_pulls == 30) {
        break;
      }
      continue;
    }
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      auto* pcm = reinterpret_cast<const gint16*>(map.data);
      std::size_t n = map.size / 2;
      double sum = 0;
      for (std::size_t k = 0; k < n; ++k) {
        double v = pcm[k] / 32768.0;
        sum += v * v;
      }
      if (n > 0) {
        peak_rms = std::max(peak_rms, std::sqrt(sum / static_cast<double>(n)));
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(recorder.get(), GST_STATE_NULL);
  gst_element_set_state(player.get(), GST_STATE_NULL);
  gst_object_unref(sink);
  // A 0.5-amplitude sine has an RMS near 0.35; silence stays near 0.
  EXPECT_GT(peak_rms, 0.05);
}

// Entries in one of this process's /proc folders (its threads or its descriptors).
std::size_t entries_of(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++n;
  }
  return n;
}

TEST_F(StandInElements, AStartWithoutASoundServerFailsAndKeepsNoThreadOrDescriptor) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native", 1);
  auto recorder = launch("wasapisrc loopback=true ! fakesink");
  ASSERT_TRUE(recorder);
  // The first start loads what any start needs; the ones after it must give back what they take.
  EXPECT_EQ(run_to_eos(recorder.get()), "no sound server answers");
  const std::size_t threads = entries_of("/proc/self/task");
  const std::size_t descriptors = entries_of("/proc/self/fd");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(run_to_eos(recorder.get()), "no sound server answers");
  }
  EXPECT_EQ(entries_of("/proc/self/task"), threads);
  EXPECT_EQ(entries_of("/proc/self/fd"), descriptors);
  if (old) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace velmora::gst_elements
